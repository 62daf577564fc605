from odoo import api, fields, models

from ..helpers.merchant_number import check_merchant_numbers
from .sale_order_line import line_total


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
