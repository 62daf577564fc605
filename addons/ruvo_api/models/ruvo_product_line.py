from odoo import api, fields, models


class RuvoProductLine(models.Model):
    _name = 'ruvo.product.line'
    _description = 'Choice of a multiple-choice product'

    product_id = fields.Many2one('ruvo.product', string='Choice', required=True)
    parent_product_id = fields.Many2one('ruvo.product', string='Offered by', required=True, ondelete='cascade')

    @api.model
    def _pairs(self):
        """(offering product id, choice id) of every line, in the order of the lines, in one statement."""
        self.flush_model(['parent_product_id', 'product_id'])
        self.env.cr.execute('SELECT parent_product_id, product_id FROM ruvo_product_line ORDER BY id')
        return self.env.cr.fetchall()
