from odoo import fields, models


class ApiConfig(models.Model):
    _name = 'api.config'
    _inherit = ['api.log.masked.mixin']
    _description = 'Credentials of an outside application'

    name = fields.Char(required=True)
    app_id = fields.Char()
    secret = fields.Char(groups='ruvo_api.group_ruvo_manager')
