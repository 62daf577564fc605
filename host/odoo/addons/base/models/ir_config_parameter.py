"""``ir.config_parameter``: settings stored in the database as key/text pairs."""
from __future__ import annotations

from typing import Any

import sqlalchemy as sa

from odoo import api, fields, models
from odoo.sql import is_unique_violation


class IrConfigParameter(models.Model):
    _name = 'ir.config_parameter'
    _description = 'System Parameter'
    _rec_name = 'key'
    _order = 'key'
    _sql_constraints = [('key_uniq', 'unique(key)', 'Key must be unique.')]

    key = fields.Char(required=True, index=True)
    value = fields.Text(required=True)

    @api.model
    def get_param(self, key: str, default: Any = False) -> Any:
        """The text stored under ``key``, or ``default``; read in one statement, past the record cache."""
        self.flush_model(['key', 'value'])
        self.env.cr.execute('SELECT value FROM ir_config_parameter WHERE key = %s', [key])
        row = self.env.cr.fetchone()
        return row[0] if row else default

    @api.model
    def set_param(self, key: str, value: Any) -> Any:
        """Stores ``str(value)`` under ``key`` (False or None removes it); returns the previous text or False.

        A first value stored at the same time by another transaction makes this one's
        transaction run again (it then finds the key), instead of failing."""
        param = self.search([('key', '=', key)], limit=1)
        old = param.value if param else False
        if value is False or value is None:
            param.unlink()
        elif param:
            if param.value != str(value):
                param.write({'value': str(value)})
        else:
            try:
                self.create({'key': key, 'value': str(value)})
            except sa.exc.IntegrityError as exc:
                if not is_unique_violation(exc):
                    raise
                raise self.env.cr.fail_concurrently(exc) from None
        return old
