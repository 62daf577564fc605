from odoo import fields, models


class ApiConfig(models.Model):
    _name = 'api.config'
    _inherit = ['api.log.masked.mixin']
    _description = 'Credentials of an outside application'

    name = fields.Char(required=True)
    app_id = fields.Char(string='AppID', help='The AppID of the WeChat official account')
    secret = fields.Char(string='AppSecret', groups='ruvo_api.group_ruvo_manager',
                         help='The AppSecret of the WeChat official account')

    _sql_constraints = [
        ('name_unique', 'UNIQUE(name)', 'Each application is entered once: fill in the record of its name.'),
    ]
