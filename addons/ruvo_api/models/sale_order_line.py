from odoo import _, api, fields, models
from odoo.exceptions import UserError

from ..helpers.placing import create_ruvo_order
from ..helpers.effects import change_state, commit


# Order states of a paid order placed with the agent.
PLACED_STATES = ('paid', 'pick', 'done', 'fail')


def line_total(quantity, unit_price):
    """What a line costs, in yuan."""
    return quantity * unit_price


class SaleOrderLine(models.Model):
    _name = 'sale.order.line'
    _description = 'Meal order line: one unit of one product'

    sale_order_id = fields.Many2one('sale.order', string='Order', required=True, index=True, ondelete='cascade')
    product_id = fields.Many2one('ruvo.product')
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
    is_handled = fields.Boolean(string='Handled', copy=False,
                                help='Staff settled the line by hand; the note says how')
    settle_note = fields.Text(copy=False, help='How staff settled the line')

    @api.depends('quantity', 'unit_price')
    def _compute_total_price(self):
        for line in self:
            line.total_price = line_total(line.quantity, line.unit_price)

    def action_retry_placing(self):
        """Places again the lines the agent refused, each at most once; the others are refused.

        A line sent but unconfirmed may be at the agent: it is never sent again here
        (``action_retry_not_at_agent`` is for staff who checked it is not).
        """
        unconfirmed = self.filtered(lambda line: line.detail_state == 'unconfirmed')
        if unconfirmed:
            raise UserError(_('Sent, unconfirmed: check the agent first, it may hold the line: %s',
                              ', '.join(map(str, unconfirmed.ids))))
        if self.filtered(lambda line: line.detail_state != 'fail'):
            raise UserError(_('Only failed lines can be placed again'))
        settled = self.sale_order_id.filtered(lambda order: order.state not in PLACED_STATES or order.refunded_fen)
        if settled:
            raise UserError(_('Only lines of a paid order that nothing was refunded of can be placed again: %s',
                              ', '.join(settled.mapped('name'))))
        for line in self:
            # Claimed from "fail" in one statement: of two staff retrying, one places the line.
            if change_state(line, 'detail_state', 'fail', 'wait'):
                line.uuid = False
                order = line.sale_order_id
                if order.state in ('done', 'fail'):
                    # Back to where the poll asks the agent, so that the line's pickup code and notice come.
                    order.state = 'pick' if any(order.line_ids.mapped('pick_code')) else 'paid'
                commit(line.env)
                create_ruvo_order(order)
        return True

    def action_mark_not_at_agent(self):
        """Staff checked that the agent holds none of these lines, sent, waiting or unconfirmed: they fail,
        and the order may be refunded."""
        if self.filtered(lambda line: line.detail_state not in ('wait', 'unconfirmed')):
            raise UserError(_('Only lines waiting or sent, unconfirmed can be marked as not at the agent'))
        for line in self:
            change_state(line, 'detail_state', line.detail_state, 'fail')
        return True

    def action_retry_not_at_agent(self):
        """Staff checked that these unconfirmed lines are not at the agent: they fail, and are placed again."""
        if self.filtered(lambda line: line.detail_state != 'unconfirmed'):
            raise UserError(_('Only lines sent, unconfirmed can be marked as not at the agent'))
        for line in self:
            change_state(line, 'detail_state', 'unconfirmed', 'fail')
        return self.action_retry_placing()

    def action_mark_handled(self, note=None):
        """Marks the lines settled by hand, with ``note`` (else the note already entered)."""
        for line in self:
            text = (note or line.settle_note or '').strip()
            if not text:
                raise UserError(_('Say in the note how the line was settled'))
            line.write({'is_handled': True, 'settle_note': text})
        return True
