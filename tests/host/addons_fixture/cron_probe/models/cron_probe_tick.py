import threading

from odoo import api, fields, models

# Set by a test to hold a run of ``_cron_tick`` inside the job until it is released.
HOLD = {'entered': threading.Event(), 'release': threading.Event(), 'on': False}


class CronProbeTick(models.Model):
    _name = 'cron.probe.tick'
    _description = 'One run of a probe job'

    name = fields.Char()
    lastcall = fields.Datetime()

    @api.model
    def _cron_tick(self, name):
        if HOLD['on']:
            HOLD['entered'].set()
            HOLD['release'].wait(30)
        self.create({'name': name, 'lastcall': self.env.context.get('lastcall')})

    @api.model
    def _cron_fail(self):
        self.create({'name': 'failed'})
        raise ValueError('the job fails')
