from datetime import timedelta

from odoo import api, fields, models


class ApiLog(models.Model):
    _name = 'api.log'
    _description = 'Outside call and front-end request log'

    title = fields.Char()
    role = fields.Char()
    text = fields.Text()
    time = fields.Datetime(default=fields.Datetime.now)

    @api.model
    def _prune(self, days):
        """Deletes the entries older than ``days`` days; how many there were."""
        old = self.search([('time', '<', fields.Datetime.now() - timedelta(days=days))])
        old.unlink()
        return len(old)
