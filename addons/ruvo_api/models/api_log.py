from odoo import fields, models


class ApiLog(models.Model):
    _name = 'api.log'
    _description = 'Outside call and front-end request log'

    title = fields.Char()
    role = fields.Char()
    text = fields.Text()
    time = fields.Datetime(default=fields.Datetime.now)
