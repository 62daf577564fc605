from datetime import timedelta

from odoo import api, fields, models

from ..helpers.settings import setting

PRUNE_BATCH = 10000

# PostgreSQL 14 and later, when built with lz4, lists it among the values of this setting.
LZ4_SQL = "SELECT 'lz4' = ANY(enumvals) FROM pg_settings WHERE name = 'default_toast_compression'"
TEXT_COMPRESSION_SQL = "SELECT attcompression FROM pg_attribute WHERE attrelid = 'api_log'::regclass AND attname = 'text'"


class ApiLog(models.Model):
    _name = 'api.log'
    _description = 'Outside call and front-end request log'

    title = fields.Char()
    role = fields.Char()
    text = fields.Text()
    time = fields.Datetime(default=fields.Datetime.now)

    def init(self):
        """On PostgreSQL, entries are compressed with lz4 where the server has it: a menu read logs
        the agent's whole menu, hundreds of kilobytes, which lz4 packs in about a third of the time of
        the default pglz, for a fifth more space."""
        cr = self.env.cr
        if getattr(cr, 'dialect', 'postgresql') != 'postgresql':
            return
        cr.execute(LZ4_SQL)
        if not (cr.fetchone() or (False,))[0]:
            return
        cr.execute(TEXT_COMPRESSION_SQL)
        if cr.fetchone()[0] != 'l':
            cr.execute('ALTER TABLE api_log ALTER COLUMN text SET COMPRESSION lz4')

    @api.model
    def _prune(self, days, limit=None):
        """Deletes the entries older than ``days`` days (the oldest ``limit`` of them); how many there were."""
        old = self.search([('time', '<', fields.Datetime.now() - timedelta(days=days))], order='id', limit=limit)
        old.unlink()
        return len(old)

    @api.model
    def _cron_prune(self):
        """The scheduler's daily pruning: ``PRUNE_BATCH`` entries at a time, the job run again soon while more are left."""
        if self._prune(setting('api_log_days'), PRUNE_BATCH) == PRUNE_BATCH:
            self.env.ref('ruvo_api.ir_cron_prune_api_log')._trigger()
