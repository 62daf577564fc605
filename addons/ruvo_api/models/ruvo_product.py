from odoo import fields, models


class RuvoProduct(models.Model):
    _name = 'ruvo.product'
    _description = 'Product of the local catalogue'

    name = fields.Char(required=True)
    link_id = fields.Char(help='Agent menu identifiers, several joined by a comma')
    image = fields.Char(help='Address of the product picture')
    unit_price = fields.Float(help='Price in yuan')
    remark = fields.Text()
    type_id = fields.Many2one('ruvo.product.type', string='Type')
    is_multiple = fields.Boolean(help='Offers several products to pick from')
    line_ids = fields.One2many('ruvo.product.line', 'parent_product_id', string='Choices')
