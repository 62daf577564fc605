from odoo import fields, models


class SaleOrderRefund(models.TransientModel):
    """Asks a Ruvo Manager how much of the order it was opened on to refund (all that is left, or less)."""
    _name = 'sale.order.refund'
    _description = 'Refund of an order by staff'

    sale_order_id = fields.Many2one('sale.order', string='Order', required=True, ondelete='cascade',
                                    default=lambda self: self.env.context.get('active_id'))
    refundable_amount = fields.Float(related='sale_order_id.refundable_amount', string='Left to refund')
    amount = fields.Float(string='Amount to refund', digits=(16, 2), required=True,
                          default=lambda self: self._default_amount(), help='In yuan, at most what is left to refund')

    def _default_amount(self):
        return self.env['sale.order'].browse(self.env.context.get('active_id')).refundable_amount

    def action_refund(self):
        self.ensure_one()
        self.sale_order_id.action_refund(self.amount)
        return {'type': 'ir.actions.act_window_close'}
