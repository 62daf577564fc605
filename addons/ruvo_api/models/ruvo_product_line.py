from odoo import fields, models


class RuvoProductLine(models.Model):
    _name = 'ruvo.product.line'
    _description = 'Choice of a multiple-choice product'

    product_id = fields.Many2one('ruvo.product', string='Choice', required=True)
    parent_product_id = fields.Many2one('ruvo.product', string='Offered by', required=True, ondelete='cascade')
