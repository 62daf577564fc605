from odoo import fields, models


class TestTag(models.Model):
    _name = 'test.tag'
    _description = 'Tag'

    name = fields.Char(required=True)
    active = fields.Boolean(default=True)
