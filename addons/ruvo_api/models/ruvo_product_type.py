from odoo import fields, models


class RuvoProductType(models.Model):
    _name = 'ruvo.product.type'
    _description = 'Menu section'

    name = fields.Char(required=True)
    number = fields.Integer(help='Position of the section in the menu')
    image = fields.Char(help='Address of the section icon')
