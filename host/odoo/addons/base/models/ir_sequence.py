"""``ir.sequence``: numbered references such as ``SO/2024/00042``.

Taking a number is atomic. A ``standard`` sequence is outside transactions, as Odoo's
PostgreSQL sequence is: a number once taken is never given again, even when the
transaction that took it rolls back (leaving a gap), and concurrent transactions
never wait for each other over it. On PostgreSQL it is a database sequence
(``nextval``); on SQLite a counter in the registry's companion file
(``odoo.sqlite_counters``). A ``no_gap`` sequence bumps its row with one
``UPDATE ... RETURNING`` inside the transaction.
"""
from __future__ import annotations

import datetime as dt
import logging
from typing import Any
from zoneinfo import ZoneInfo

import sqlalchemy as sa

from odoo import _, api, fields, models
from odoo.exceptions import UserError

_logger = logging.getLogger(__name__)
PLACEHOLDERS = {'year': '%Y', 'month': '%m', 'day': '%d', 'y': '%y', 'doy': '%j', 'woy': '%W',
                'weekday': '%w', 'h24': '%H', 'h12': '%I', 'min': '%M', 'sec': '%S'}


class IrSequence(models.Model):
    _name = 'ir.sequence'
    _description = 'Sequence'
    _order = 'name'

    name = fields.Char(required=True)
    code = fields.Char('Sequence Code', index=True)
    implementation = fields.Selection([('standard', 'Standard'), ('no_gap', 'No gap')],
                                      required=True, default='standard')
    active = fields.Boolean(default=True)
    prefix = fields.Char(help='Prefix value of the record for the sequence')
    suffix = fields.Char(help='Suffix value of the record for the sequence')
    number_next = fields.Integer('Next Number', required=True, default=1)
    number_next_actual = fields.Integer('Actual Next Number', compute='_compute_number_next_actual')
    number_increment = fields.Integer('Step', required=True, default=1)
    padding = fields.Integer('Sequence Size', required=True, default=0)

    # --- sequences outside transactions (standard) ------------------------------------

    def _uses_db_sequence(self) -> bool:
        return self.implementation == 'standard'

    def _db_sequence_name(self) -> str:
        return 'ir_sequence_%03d' % int(self.id)

    def _create_db_sequence(self) -> None:
        if self.env.cr.dialect != 'postgresql':
            self.env.registry.counters.reset(self._db_sequence_name(), self.number_next, self.number_increment)
            return
        self.env.cr.execute(f'CREATE SEQUENCE {self._db_sequence_name()} INCREMENT BY %s START WITH %s'
                            % (int(self.number_increment), int(self.number_next)))

    def _drop_db_sequence(self) -> None:
        # a SQLite counter stays: the id it is named after is never given to another sequence
        # once committed, and a new sequence on an id left by a rollback resets it
        if self.env.cr.dialect == 'postgresql':
            self.env.cr.execute(f'DROP SEQUENCE IF EXISTS {self._db_sequence_name()}')

    @api.model_create_multi
    def create(self, vals_list: list[dict]) -> Any:
        sequences = super().create(vals_list)
        for sequence in sequences:
            if sequence._uses_db_sequence():
                sequence._create_db_sequence()
        return sequences

    def write(self, vals: dict) -> bool:
        if not {'implementation', 'number_next', 'number_increment'} & set(vals):
            return super().write(vals)
        before = {sequence.id: sequence._uses_db_sequence() for sequence in self}
        result = super().write(vals)
        for sequence in self:
            if before[sequence.id]:
                sequence._drop_db_sequence()
            if sequence._uses_db_sequence():
                sequence._create_db_sequence()
        return result

    def _db_sequence_next(self) -> int | None:
        """The number the standard sequence gives next; None before its first number on PostgreSQL."""
        if self.env.cr.dialect != 'postgresql':
            return self.env.registry.counters.peek(self._db_sequence_name())
        self.env.cr.execute('SELECT last_value FROM pg_sequences WHERE sequencename = %s',
                            (self._db_sequence_name(),))
        row = self.env.cr.fetchone()
        last = row[0] if row else None
        return None if last is None else last + self.number_increment

    @api.depends('number_next')
    def _compute_number_next_actual(self) -> None:
        for sequence in self:
            upcoming = sequence._db_sequence_next() if sequence._uses_db_sequence() else None
            sequence.number_next_actual = sequence.number_next if upcoming is None else upcoming

    # --- numbers ----------------------------------------------------------------------

    def _take_number(self) -> int:
        if self._uses_db_sequence():
            if self.env.cr.dialect == 'postgresql':
                self.env.cr.execute('SELECT nextval(%s)', (self._db_sequence_name(),))
                return self.env.cr.fetchone()[0]
            counters = self.env.registry.counters
            number = counters.take(self._db_sequence_name())
            if number is None:  # a sequence of a database made before the counters: its row knows
                self._create_db_sequence()
                number = counters.take(self._db_sequence_name())
            return number
        table = self._sql_table
        bump = sa.update(table).where(table.c.id == self.id).values(
            number_next=table.c.number_next + table.c.number_increment,
        ).returning(table.c.number_next, table.c.number_increment)
        number_next, increment = self.env.cr.execute(bump).one()
        self.invalidate_recordset(['number_next'])
        return number_next - increment

    def _interpolation_dict(self, date: Any = None) -> dict[str, str]:
        zone = ZoneInfo(self.env.context.get('tz') or 'UTC')
        now = dt.datetime.now(zone)
        effective = now
        date = date or self.env.context.get('ir_sequence_date')
        if date:
            effective = fields.Datetime.to_datetime(date).replace(tzinfo=zone)
        values = {}
        for key, pattern in PLACEHOLDERS.items():
            values[key] = values[f'range_{key}'] = effective.strftime(pattern)
            values[f'current_{key}'] = now.strftime(pattern)
        return values

    def _get_prefix_suffix(self, date: Any = None) -> tuple[str, str]:
        values = self._interpolation_dict(date)
        try:
            return (self.prefix or '') % values, (self.suffix or '') % values
        except (KeyError, ValueError, TypeError) as exc:
            raise UserError(_('Invalid prefix or suffix for sequence %r') % self.name) from exc

    def get_next_char(self, number_next: int, date: Any = None) -> str:
        prefix, suffix = self._get_prefix_suffix(date)
        return prefix + '%%0%sd' % self.padding % number_next + suffix

    def _next(self, sequence_date: Any = None) -> str:
        self.ensure_one()
        return self.get_next_char(self._take_number(), sequence_date)

    def next_by_id(self, sequence_date: Any = None) -> str:
        return self._next(sequence_date)

    @api.model
    def next_by_code(self, sequence_code: str, sequence_date: Any = None) -> str | bool:
        """The next reference of the active sequence with ``sequence_code``; False if there is none."""
        sequence = self.search([('code', '=', sequence_code)], limit=1)
        if not sequence:
            _logger.debug('No ir.sequence has been found for code %r', sequence_code)
            return False
        return sequence._next(sequence_date)
