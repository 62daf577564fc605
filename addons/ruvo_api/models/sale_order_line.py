from odoo import api, fields, models


def line_total(quantity, unit_price):
    """What a line costs, in yuan."""
    return quantity * unit_price


class SaleOrderLine(models.Model):
    _name = 'sale.order.line'
    _description = 'Meal order line: one unit of one product'

    sale_order_id = fields.Many2one('sale.order', string='Order', required=True, index=True, ondelete='cascade')
    product_id = fields.Many2one('ruvo.product', string='Product')
    coupon_ids = fields.Many2many('ruvo.coupon', string='Vouchers')
    quantity = fields.Integer(default=1)
    unit_price = fields.Float(help='Price in yuan; 0 for a unit a voucher pays')
    total_price = fields.Float(compute='_compute_total_price')
    detail_state = fields.Selection(
        [
            ('wait', 'Waiting'),
            ('unconfirmed', 'Sent, unconfirmed'),
            ('success', 'Placed'),
            ('fail', 'Failed'),
            ('cancel', 'Cancelled'),
        ],
        default='wait',
        required=True,
        help='Sent, unconfirmed: sent to the agent, whose answer never came; never sent again by the service. '
             'Staff check the agent (by uuid, or by the order reference when there is none) and set '
             'Waiting (with the uuid) or Failed.',
    )
    uuid = fields.Char(copy=False, help='Identifier of the automatic order at the agent')
    pick_code = fields.Char(copy=False)
    phone = fields.Char()
    result = fields.Text(help='What the agent answered for a failed line')

    @api.depends('quantity', 'unit_price')
    def _compute_total_price(self):
        for line in self:
            line.total_price = line_total(line.quantity, line.unit_price)
