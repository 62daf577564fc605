from odoo import fields, models


class TestCountry(models.Model):
    _name = 'test.country'
    _description = 'Country'
    _order = 'name'
    _sql_constraints = [('code_uniq', 'unique(code)', 'The code must be unique.')]

    name = fields.Char(required=True)
    code = fields.Char()
