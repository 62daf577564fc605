from odoo import _, api, fields, models

from ..helpers.merchant_number import check_merchant_numbers, merchant_number
from ..helpers.fulfilment_poll import poll_waiting_orders
from ..helpers.stale_drafts import cancel_stale_drafts
from ..helpers.wechat_pay.amounts import fen
from .sale_order_line import line_total

# The text fields of an order that the customer's order list shows.
LISTED = ('name', 'number', 'store_name', 'store_code', 'store_phone', 'store_address', 'city_code', 'city_name',
          'phone', 'prepay_id', 'remark', 'state', 'type')
ALL_ROWS = 2 ** 63 - 1  # a LIMIT both PostgreSQL and SQLite read as none
# The lines of a user's orders from one id to another, in line order, with their products' name and image.
LINES_SQL = ('SELECT l.sale_order_id, l.quantity, l.unit_price, p.name, p.image FROM sale_order_line l '
             'JOIN sale_order o ON o.id = l.sale_order_id LEFT JOIN ruvo_product p ON p.id = l.product_id '
             'WHERE o.ruvo_user_id = %s AND l.sale_order_id BETWEEN %s AND %s ORDER BY l.id')


def refunded(refunded_fen):
    """The amount refunded or being refunded, in yuan, and whether there is any."""
    return refunded_fen / 100, bool(refunded_fen)


class SaleOrder(models.Model):
    _name = 'sale.order'
    _description = 'Meal order'

    name = fields.Char(required=True, copy=False, readonly=True, default=lambda self: self._default_name())
    number = fields.Char(copy=False, readonly=True, default=lambda self: self._default_number())
    ruvo_user_id = fields.Many2one('ruvo.user', string='Customer', index=True)
    phone = fields.Char()
    type = fields.Char(help='Pickup method: 1 take-away, anything else eating in')
    pickup_method = fields.Selection([('take_away', 'Take-away'), ('eat_in', 'Eat in')],
                                     compute='_compute_pickup_method', string='Pickup method')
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
    paid_amount = fields.Float(compute='_compute_amount', string='Amount paid',
                               help='The amount of a paid order, 0 for one not paid: what the list adds up')
    prepay_id = fields.Char(copy=False)
    transaction_id = fields.Char(copy=False)
    pay_time = fields.Datetime(copy=False)
    refunded_fen = fields.Integer(copy=False, help='Refunded or being refunded, in fen')
    refunded_amount = fields.Float(compute='_compute_refunded', string='Amount refunded',
                                   help='Refunded or being refunded, in yuan: what the customer\'s order list shows')
    is_refunded = fields.Boolean(compute='_compute_refunded', string='Refunded',
                                 help='Refunded or being refunded, in whole or in part')
    refundable_amount = fields.Float(compute='_compute_refundable_amount', string='Left to refund',
                                     help='Paid by WeChat Pay and neither refunded nor being refunded, in yuan')
    refund_ids = fields.One2many('sale.refund.order', 'sale_order_id', string='Refunds')
    line_ids = fields.One2many('sale.order.line', 'sale_order_id', string='Lines')

    _sql_constraints = [
        ('name_unique', 'UNIQUE(name)', 'The order reference must be unique.'),
    ]

    def _default_name(self):
        return merchant_number(self.env, 'sale.order')

    def _default_number(self):
        return self.env['ir.sequence'].next_by_code('sale.order.number')

    @api.depends('line_ids.quantity', 'line_ids.unit_price', 'is_paid')
    def _compute_amount(self):
        # The lines of the whole recordset are read together, each of their values once.
        lines = self.mapped('line_ids')
        totals = dict(zip(lines.ids, map(line_total, lines.mapped('quantity'), lines.mapped('unit_price'))))
        for order in self:
            order.amount = sum(map(totals.__getitem__, order.line_ids.ids))
            order.paid_amount = order.amount if order.is_paid else 0.0

    @api.model
    def read_group(self, domain, fields, groupby, offset=0, limit=None, orderby=False, lazy=True):
        """Each group also adds up what its orders paid (``paid_amount`` is computed, so not summed by SQL)."""
        groups = super().read_group(domain, fields, groupby, offset=offset, limit=limit, orderby=orderby, lazy=lazy)
        if 'paid_amount' in fields:
            for group in groups:
                group['paid_amount'] = sum(self.search(group['__domain']).mapped('paid_amount'))
        return groups

    @api.depends('type')
    def _compute_pickup_method(self):
        for order in self:
            order.pickup_method = 'take_away' if order.type == '1' else 'eat_in'

    @api.depends('refunded_fen')
    def _compute_refunded(self):
        for order, refunded_fen in zip(self, self.mapped('refunded_fen')):
            order.refunded_amount, order.is_refunded = refunded(refunded_fen)

    @api.model
    def _list_rows(self, user, limit=None, offset=0):
        """The customer's order list: of ``user``'s orders with lines, oldest first, a tuple of its id,
        creation time, values of ``LISTED`` (False where there is none), amount, amount refunded, whether
        refunded, number of lines and the name and image of its first line's product. A page counts back
        from the newest order: the ``limit`` orders (all without one) before the ``offset`` newest. One
        statement for the orders, one for their lines with their products: on Odoo 16, ``search`` and
        ``read`` of the same fields take five statements and about eight times the CPU."""
        self.flush_model([*LISTED, 'create_date', 'ruvo_user_id', 'refunded_fen'])
        self.env['sale.order.line'].flush_model(['sale_order_id', 'product_id', 'quantity', 'unit_price'])
        self.env['ruvo.product'].flush_model(['name', 'image'])
        paged = limit is not None or bool(offset)
        page, params = (' DESC LIMIT %s OFFSET %s', [ALL_ROWS if limit is None else limit, offset]) if paged else ('', [])
        self.env.cr.execute(f'SELECT id, create_date, refunded_fen, {", ".join(LISTED)} FROM sale_order o '
                            'WHERE ruvo_user_id = %s AND EXISTS (SELECT 1 FROM sale_order_line l '
                            f'WHERE l.sale_order_id = o.id) ORDER BY id{page}', [user.id, *params])
        orders = self.env.cr.fetchall()[::-1] if paged else self.env.cr.fetchall()
        if not orders:
            return []
        # The page's orders are the user's orders between its first and its last.
        self.env.cr.execute(LINES_SQL, [user.id, orders[0][0], orders[-1][0]])
        lines, totals, products = {}, {}, {}
        for order_id, quantity, unit_price, product_name, image in self.env.cr.fetchall():
            lines[order_id] = lines.get(order_id, 0) + 1
            totals[order_id] = totals.get(order_id, 0) + line_total(quantity or 0, unit_price or 0.0)
            products.setdefault(order_id, (product_name or False, image or False))
        to_datetime = fields.Datetime.to_datetime
        return [(order_id, to_datetime(create_date), *(False if value is None else value for value in values),
                 totals[order_id], *refunded(refunded_fen or 0), lines[order_id], *products[order_id])
                for order_id, create_date, refunded_fen, *values in orders]

    @api.depends('refunded_fen', 'is_paid', 'transaction_id', 'line_ids.quantity', 'line_ids.unit_price')
    def _compute_refundable_amount(self):
        for order in self:
            order.refundable_amount = order._refundable_fen() / 100

    @api.constrains('name')
    def _check_name(self):
        check_merchant_numbers(self)

    def _is_refundable(self):
        """Paid and never served: no line has a pickup code, and the order is not done."""
        self.ensure_one()
        return (self.is_paid and bool(self.transaction_id) and self.state in ('paid', 'fail', 'cancel')
                and not any(self.line_ids.mapped('pick_code')) and not self._lines_at_agent())

    def _lines_at_agent(self):
        """The lines the agent may be making: sent (waiting or unconfirmed), or waiting to be sent by
        the poll of a paid order.

        None is refunded while one is, unless staff checked the agent and set it Failed.
        """
        placing = self.state in ('paid', 'pick')
        return self.line_ids.filtered(lambda line: line.detail_state == 'unconfirmed'
                                      or (line.detail_state == 'wait' and (line.uuid or placing)))

    def _refundable_fen(self):
        """Paid by WeChat Pay and neither refunded nor being refunded, in fen."""
        if not (self.is_paid and self.transaction_id):
            return 0
        return fen(self.amount) - self.refunded_fen

    def _refund(self, amount=None, user=None):
        """The customer's refund of the order (``sale.refund.order._refund_for_customer``): the refund
        helper's result, or a refusal in its form."""
        self.ensure_one()
        return self.env['sale.refund.order']._refund_for_customer(self, amount, user)

    def action_open_refund(self):
        """The dialog asking a Ruvo Manager how much of the order to refund."""
        self.ensure_one()
        self.env['sale.refund.order']._staff_refundable_fen(self)
        return {
            'type': 'ir.actions.act_window',
            'name': _('Refund'),
            'res_model': 'sale.order.refund',
            'view_mode': 'form',
            'target': 'new',
            'context': {'active_id': self.id},
        }

    def action_refund(self, amount=None):
        """A Ruvo Manager's refund of ``amount`` yuan (all that is left when None): the refund order
        (``sale.refund.order._refund_for_staff``)."""
        self.ensure_one()
        return self.env['sale.refund.order']._refund_for_staff(self, amount)

    def _reserve_refund(self, refund):
        """Adds ``refund`` fen to the refunded amount unless that passes what was paid; whether it did.

        The amount is tested in the statement that raises it, so concurrent refunds never
        refund more than was paid.
        """
        return self._change_refunded(
            'refunded_fen = COALESCE(refunded_fen, 0) + %s WHERE id = %s AND COALESCE(refunded_fen, 0) + %s <= %s',
            (refund, self.id, refund, fen(self.amount)))

    def _release_refund(self, refund):
        """Takes ``refund`` fen of a refund that failed off the refunded amount (never below nothing)."""
        return self._change_refunded('refunded_fen = refunded_fen - %s WHERE id = %s AND refunded_fen >= %s',
                                     (refund, self.id, refund))

    def _change_refunded(self, assignment, params):
        self.flush_recordset(['refunded_fen'])
        self.env.cr.execute(f'UPDATE sale_order SET {assignment} RETURNING id', params)
        changed = bool(self.env.cr.fetchall())
        self.invalidate_recordset(['refunded_fen'])
        return changed

    @api.model
    def _cron_fetch_pickup_codes(self):
        """Asks the agent about the waiting lines of paid orders, as the customer's page would."""
        poll_waiting_orders(self.env)

    @api.model
    def _cron_cancel_stale_drafts(self):
        """Cancels the stale unpaid drafts, closing their prepayments at WeChat Pay first."""
        cancel_stale_drafts(self.env)

