from odoo import api, fields, models

from ..helpers.merchant_number import check_merchant_numbers
from ..helpers.wechat_pay import NO_ANSWER, REFUND_AMOUNT_REFUSED, fen, refund_fen, refusal, wx_api_refund
from .sale_order_line import line_total

REFUND_REFUSED = '订单不可退款'
REFUND_TOO_LARGE = '退款金额超出可退金额'


class SaleOrder(models.Model):
    _name = 'sale.order'
    _description = 'Meal order'

    name = fields.Char(required=True, copy=False, readonly=True, default=lambda self: self._default_name())
    number = fields.Char(copy=False, readonly=True, default=lambda self: self._default_number())
    ruvo_user_id = fields.Many2one('ruvo.user', string='Customer', index=True)
    phone = fields.Char()
    type = fields.Char(help='Pickup method: 1 take-away, anything else eating in')
    store_name = fields.Char()
    store_code = fields.Char()
    store_address = fields.Char()
    store_phone = fields.Char()
    city_name = fields.Char()
    city_code = fields.Char()
    remark = fields.Text()
    state = fields.Selection(
        [
            ('draft', 'Draft'),
            ('paid', 'Paid'),
            ('pick', 'Ready for pickup'),
            ('done', 'Done'),
            ('fail', 'Failed'),
            ('cancel', 'Cancelled'),
        ],
        default='draft',
        required=True,
    )
    is_paid = fields.Boolean(default=False, copy=False)
    amount = fields.Float(compute='_compute_amount', help='Sum of the line totals, in yuan')
    prepay_id = fields.Char(copy=False)
    transaction_id = fields.Char(copy=False)
    pay_time = fields.Datetime(copy=False)
    refunded_fen = fields.Integer(copy=False, help='Refunded or being refunded, in fen')
    refund_ids = fields.One2many('sale.refund.order', 'sale_order_id', string='Refunds')
    line_ids = fields.One2many('sale.order.line', 'sale_order_id', string='Lines')

    _sql_constraints = [
        ('name_unique', 'UNIQUE(name)', 'The order reference must be unique.'),
    ]

    def _default_name(self):
        return self.env['ir.sequence'].next_by_code('sale.order')

    def _default_number(self):
        return self.env['ir.sequence'].next_by_code('sale.order.number')

    @api.depends('line_ids.quantity', 'line_ids.unit_price')
    def _compute_amount(self):
        # The lines of the whole recordset are prefetched together, so a long order list stays a few queries.
        for order in self:
            order.amount = sum(line_total(line.quantity, line.unit_price) for line in order.line_ids)

    @api.constrains('name')
    def _check_name(self):
        check_merchant_numbers(self)

    def _is_refundable(self):
        """Paid and never served: no line has a pickup code, and the order is not done."""
        self.ensure_one()
        return (self.is_paid and bool(self.transaction_id) and self.state in ('paid', 'fail', 'cancel')
                and not any(self.line_ids.mapped('pick_code')))

    def action_refund(self, amount=None, user=None):
        """Asks WeChat Pay to refund ``amount`` yuan (text; the whole remainder when empty).

        At most what was paid and not yet refunded: the refunded amount is raised in the
        same statement that tests it, so concurrent requests never refund more than that.
        Answers the refund helper's result, or a refusal in its form.
        """
        self.ensure_one()
        if not self._is_refundable():
            return refusal(REFUND_REFUSED, {})
        paid = fen(self.amount)
        refund = refund_fen(amount) if amount else paid - self.refunded_fen
        if refund is None:
            return refusal(REFUND_AMOUNT_REFUSED, {'amount': amount})
        if refund <= 0 or not self._reserve_refund(refund, paid):
            return refusal(REFUND_TOO_LARGE, {})
        record = self.env['sale.refund.order'].create({
            'sale_order_id': self.id,
            'ruvo_user_id': (user or self.ruvo_user_id).id,
            'amount': refund / 100,
        })
        result = wx_api_refund(out_refund_no=record.name, amount='%d.%02d' % divmod(refund, 100),
                               transaction_id=self.transaction_id, out_trade_no=self.name)
        # A refund whose answer never came may have been made: it stays requested, and counts.
        if result['code'] != 200 and result['message'] != NO_ANSWER:
            record.state = 'fail'
            self._reserve_refund(-refund, paid)
        return result

    def _reserve_refund(self, refund, paid):
        """Adds ``refund`` fen to the refunded amount unless that passes ``paid``; whether it did."""
        self.flush_recordset(['refunded_fen'])
        self.env.cr.execute(
            'UPDATE sale_order SET refunded_fen = COALESCE(refunded_fen, 0) + %s'
            ' WHERE id = %s AND COALESCE(refunded_fen, 0) + %s <= %s RETURNING id',
            (refund, self.id, refund, paid),
        )
        changed = bool(self.env.cr.fetchall())
        self.invalidate_recordset(['refunded_fen'])
        return changed
