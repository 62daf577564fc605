from odoo import fields, models


class RuvoUser(models.Model):
    _name = 'ruvo.user'
    _description = 'WeChat user of the ordering front-end'

    name = fields.Char(help='WeChat nickname at the first sign-in')
    openid = fields.Char(index=True)
    unionid = fields.Char()
    token = fields.Char(index=True, copy=False, help='Issued at the first sign-in, sent by the front-end')
    phone = fields.Char()

    _sql_constraints = [
        ('openid_unique', 'UNIQUE(openid)', 'One user per WeChat identity.'),
    ]
