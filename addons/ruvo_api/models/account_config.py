from odoo import fields, models


class AccountConfig(models.Model):
    _name = 'account.config'
    _description = 'Agent account tried for menus'

    name = fields.Char()
    effective = fields.Boolean(default=True)
    ticket = fields.Char()
    deviceid = fields.Char()
