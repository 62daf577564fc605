from odoo import api, fields, models

from ..helpers.effects import change_state
from ..helpers.merchant_number import check_merchant_numbers, merchant_number
from ..helpers.wechat_pay import fen

# WeChat Pay's refund statuses of a refund it made, and of one that failed.
MADE = 'SUCCESS'
NOT_MADE = ('ABNORMAL', 'CLOSED')


class SaleRefundOrder(models.Model):
    _name = 'sale.refund.order'
    _description = 'Refund of a meal order'

    name = fields.Char(
        required=True,
        copy=False,
        readonly=True,
        default=lambda self: self._default_name(),
        help='Merchant refund number given to WeChat Pay',
    )
    sale_order_id = fields.Many2one('sale.order', string='Order')
    ruvo_user_id = fields.Many2one('ruvo.user', string='Customer')
    amount = fields.Float(help='Refund asked of WeChat Pay, in yuan')
    state = fields.Selection(
        [('draft', 'Requested'), ('done', 'Refunded'), ('fail', 'Failed')],
        default='draft',
        required=True,
        help='Failed: WeChat Pay refused the request, or reported the refund abnormal or closed.',
    )

    _sql_constraints = [
        ('name_unique', 'UNIQUE(name)', 'The refund reference must be unique.'),
    ]

    def _default_name(self):
        return merchant_number(self.env, 'sale.refund.order')

    @api.constrains('name')
    def _check_name(self):
        check_merchant_numbers(self)

    def _record_outcome(self, refund_status):
        """WeChat Pay's word on these requested refunds: made (done), or not (failed: its amount is refundable again).

        Each refund changes from requested once, so a notice delivered twice gives nothing back twice.
        """
        for refund in self:
            if refund_status == MADE:
                change_state(refund, 'state', 'draft', 'done')
            elif refund_status in NOT_MADE and change_state(refund, 'state', 'draft', 'fail'):
                refund.sale_order_id._release_refund(fen(refund.amount))
