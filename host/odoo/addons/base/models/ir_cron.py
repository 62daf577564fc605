"""``ir.cron``: scheduled actions, run by the server's cron threads (``odoo.service.cron``) as on Odoo 16.

A job is Python code run with ``model`` bound to its model (``model._cron_something()``), every
``interval_number`` ``interval_type`` from ``nextcall``, ``numbercall`` times (-1: for ever), lower
``priority`` first. ``_trigger()`` asks for a run soon, whatever ``nextcall`` says.

Each job runs in a transaction of its own, while the runner holds the job's row, so two runners
(threads, processes, servers on one database) never run one job at once, and a job that was just
run is not due again for the other. On PostgreSQL that is Odoo's row lock (``FOR NO KEY UPDATE SKIP
LOCKED``), held until the new ``nextcall`` is committed. SQLite has no row locks: there the runner
holds an exclusive ``flock`` on a companion file of the job, ``<database file>-cron-<id>.lock``.
"""
from __future__ import annotations

import ast
import calendar
import datetime as dt
import fcntl
import logging
import os
import threading
import time
from collections.abc import Iterable
from typing import Any

import sqlalchemy as sa

from odoo import Command, api, fields, models
from odoo.exceptions import UserError
from odoo.sql import is_retryable

_logger = logging.getLogger(__name__)

# set by a trigger committed in this process: the cron threads of the process look at once
WAKEUP = threading.Event()


def add_months(moment: dt.datetime, months: int) -> dt.datetime:
    month = moment.month - 1 + months
    year, month = moment.year + month // 12, month % 12 + 1
    return moment.replace(year=year, month=month, day=min(moment.day, calendar.monthrange(year, month)[1]))


INTERVAL_TYPES = {
    'minutes': lambda moment, number: moment + dt.timedelta(minutes=number),
    'hours': lambda moment, number: moment + dt.timedelta(hours=number),
    'days': lambda moment, number: moment + dt.timedelta(days=number),
    'weeks': lambda moment, number: moment + dt.timedelta(weeks=number),
    'months': add_months,
}


def check_code(code: str) -> Any:
    """The compiled job code; like Odoo's ``safe_eval``, it may not name dunder attributes or import."""
    tree = ast.parse(code, '<ir.cron>', 'exec')
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)) or \
                (isinstance(node, ast.Attribute) and node.attr.startswith('__')) or \
                (isinstance(node, ast.Name) and node.id.startswith('__')):
            raise ValueError(f'forbidden code in scheduled action: {code!r}')
    return compile(tree, '<ir.cron>', 'exec')


class IrCron(models.Model):
    _name = 'ir.cron'
    _description = 'Scheduled Actions'
    _order = 'name'

    name = fields.Char(required=True)
    model_id = fields.Many2one('ir.model', string='Model', required=True, ondelete='cascade')
    state = fields.Selection([('code', 'Execute Python Code')], default='code', required=True)
    code = fields.Text('Python Code')
    active = fields.Boolean(default=True)
    interval_number = fields.Integer(default=1, help='Repeat every x.')
    interval_type = fields.Selection([('minutes', 'Minutes'), ('hours', 'Hours'), ('days', 'Days'),
                                      ('weeks', 'Weeks'), ('months', 'Months')],
                                     string='Interval Unit', default='months')
    numbercall = fields.Integer('Number of Calls', default=1, help='How many times the job runs; -1: no limit.')
    doall = fields.Boolean('Repeat Missed', help='Whether missed runs are all made up for when the server restarts.')
    nextcall = fields.Datetime('Next Execution Date', required=True, default=fields.Datetime.now)
    lastcall = fields.Datetime('Last Execution Date')
    priority = fields.Integer(default=5, help='0 runs first, 10 last.')

    # --- running -----------------------------------------------------------------------------

    def method_direct_trigger(self) -> bool:
        """Runs the jobs now, in this transaction (the *Run Manually* button)."""
        for cron in self:
            cron.with_context(lastcall=cron.lastcall)._run_code(cron.model_id.model, cron.code)
            cron.lastcall = fields.Datetime.now()
        return True

    @api.model
    def _run_code(self, model_name: str, code: str) -> None:
        names = {'env': self.env, 'model': self.env[model_name], 'time': time, 'datetime': dt,
                 'UserError': UserError, 'Command': Command, 'log': _logger.info}
        exec(check_code(code or ''), {'__builtins__': {}}, names)  # noqa: S102 - checked by check_code

    @classmethod
    def _process_jobs(cls, db_name: str | None = None) -> None:
        """Runs every job of the database that is due, each once, skipping those another runner holds."""
        with cls.pool.cursor() as cron_cr:
            for job_id in [job['id'] for job in cls._get_all_ready_jobs(cron_cr)]:
                try:
                    with cls._held(cron_cr, job_id) as job:
                        if job:
                            cls._process_job(cron_cr, job)
                except Exception as exc:
                    cron_cr.rollback()
                    if not is_retryable(exc):
                        raise
                    # another runner committed the job's new nextcall since this one looked
                    _logger.debug('job %s has been processed by another runner, skipped', job_id)

    @classmethod
    def _ready(cls) -> sa.Select:
        """The jobs due now: active, calls left, and their nextcall or a trigger passed."""
        jobs, triggers, now = cls._sql_table, cls.pool['ir.cron.trigger']._sql_table, fields.Datetime.now()
        triggered = sa.exists().where(triggers.c.cron_id == jobs.c.id, triggers.c.call_at <= now)
        return sa.select(jobs).where(jobs.c.active.is_(True), jobs.c.numbercall != 0,
                                     sa.or_(jobs.c.nextcall <= now, triggered))

    @classmethod
    def _get_all_ready_jobs(cls, cr: Any) -> list[dict[str, Any]]:
        cr.execute(cls._ready().order_by(cls._sql_table.c.priority, cls._sql_table.c.id))
        jobs = cr.dictfetchall()
        cr.rollback()
        return jobs

    @classmethod
    def _acquire_one_job(cls, cr: Any, job_ids: tuple[int, ...]) -> dict[str, Any] | None:
        """One of ``job_ids`` that is still due, its row locked in ``cr``'s transaction (PostgreSQL)."""
        jobs = cls._sql_table
        cr.execute(cls._ready().where(jobs.c.id.in_(job_ids)).order_by(jobs.c.priority).limit(1)
                   .with_for_update(key_share=True, skip_locked=True))
        return cr.dictfetchone()

    @classmethod
    def _held(cls, cr: Any, job_id: int) -> Any:
        return _SqliteJobLock(cls, cr, job_id) if cr.dialect == 'sqlite' else _RowLock(cls, cr, job_id)

    @classmethod
    def _process_job(cls, cron_cr: Any, job: dict[str, Any]) -> None:
        """Runs the job (once, or once per missed run with ``doall``) and plans its next run."""
        now = fields.Datetime.now()
        nextcall = fields.Datetime.to_datetime(job['nextcall'])
        step = INTERVAL_TYPES[job['interval_type'] or 'months']
        missed = 0
        while nextcall <= now:
            nextcall = step(nextcall, job['interval_number'])
            missed += 1
        calls = 1 if not missed or not job['doall'] else (
            missed if job['numbercall'] == -1 else min(missed, job['numbercall']))
        left = max(job['numbercall'] - calls, -1)
        for _call in range(calls):
            cls._callback(job)
        jobs, triggers = cls._sql_table, cls.pool['ir.cron.trigger']._sql_table
        cron_cr.execute(sa.update(jobs).where(jobs.c.id == job['id']).values(
            nextcall=nextcall, numbercall=left, lastcall=now, active=bool(job['active'] and left)))
        cron_cr.execute(sa.delete(triggers).where(triggers.c.cron_id == job['id'], triggers.c.call_at <= now))
        cron_cr.commit()

    @classmethod
    def _callback(cls, job: dict[str, Any]) -> None:
        """Runs the job's code in a transaction of its own, committed; a failure is logged and rolled back."""
        with cls.pool.cursor() as job_cr:
            env = api.Environment(job_cr, api.SUPERUSER_ID, {'lastcall': job['lastcall']})
            model = env['ir.model'].browse(job['model_id']).model
            _logger.info('Starting job `%s`.', job['name'])
            try:
                env['ir.cron']._run_code(model, job['code'])
                job_cr.commit()
            except Exception:
                job_cr.rollback()
                _logger.exception('Call from cron %s failed in Job #%s', job['name'], job['id'])
                return
            _logger.info('Job `%s` done.', job['name'])

    # --- planning ----------------------------------------------------------------------------

    def _trigger(self, at: dt.datetime | Iterable[dt.datetime] | None = None) -> None:
        """Asks for a run of the job soon (or at ``at``, one or several moments), whatever its nextcall."""
        at_list = [fields.Datetime.now()] if at is None else [at] if isinstance(at, dt.datetime) else list(at)
        self._trigger_list(at_list)

    def _trigger_list(self, at_list: list[dt.datetime]) -> None:
        self.ensure_one()
        now = fields.Datetime.now()
        if not self.sudo().active:
            at_list = [at for at in at_list if at > now]
        if not at_list:
            return
        self.env['ir.cron.trigger'].sudo().create([{'cron_id': self.id, 'call_at': at} for at in at_list])
        if min(at_list) <= now:
            self._notifydb()

    def _notifydb(self) -> None:
        """Wakes the cron threads when the transaction commits: those of this process, and on PostgreSQL
        those listening on ``cron_trigger`` anywhere (a notification goes out only if it commits)."""
        if self.env.cr.dialect == 'postgresql':
            self.env.cr.execute("SELECT pg_notify('cron_trigger', %s)", (self.env.cr.dbname,))
        self.env.cr.postcommit.add(WAKEUP.set)


class IrCronTrigger(models.Model):
    _name = 'ir.cron.trigger'
    _description = 'Triggered actions'

    cron_id = fields.Many2one('ir.cron', index=True, ondelete='cascade')
    call_at = fields.Datetime()


class _RowLock:
    """The job's row locked in the runner's transaction until it commits (PostgreSQL)."""

    def __init__(self, model: Any, cr: Any, job_id: int) -> None:
        self.model, self.cr, self.job_id = model, cr, job_id

    def __enter__(self) -> dict[str, Any] | None:
        return self.model._acquire_one_job(self.cr, (self.job_id,))

    def __exit__(self, *exc: object) -> None:
        self.cr.rollback()  # after _process_job's commit, nothing is left to undo


class _SqliteJobLock:
    """An exclusive ``flock`` on the job's companion file, then the job if it is still due."""

    def __init__(self, model: Any, cr: Any, job_id: int) -> None:
        self.model, self.cr, self.job_id = model, cr, job_id
        self.handle: int | None = None

    def __enter__(self) -> dict[str, Any] | None:
        path = f'{self.cr.registry.engine.url.database}-cron-{self.job_id}.lock'
        self.handle = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(self.handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return None
        job = self.model._acquire_one_job(self.cr, (self.job_id,))
        # the job's transaction is a cursor of its own: this one must not hold a read snapshot meanwhile
        self.cr.rollback()
        return job

    def __exit__(self, *exc: object) -> None:
        self.cr.rollback()
        if self.handle is not None:
            os.close(self.handle)  # releases the lock
