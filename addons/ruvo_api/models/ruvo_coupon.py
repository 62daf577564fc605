from odoo import _, fields, models
from odoo.exceptions import UserError

from ..helpers.effects import change_state
from ..helpers.local_time import local_today

# States a voucher can still be used from; voiding and extending apply to these only.
OPEN_STATES = ('draft', 'exchange')


def shown_codes(coupons, at_most=5):
    codes = ', '.join(coupons[:at_most].mapped('code'))
    return codes + (' …' if len(coupons) > at_most else '')


class RuvoCoupon(models.Model):
    _name = 'ruvo.coupon'
    _description = 'Voucher'

    code = fields.Char(index=True, required=True)
    name = fields.Char()
    batch = fields.Char(index=True, readonly=True, help='Issue run the voucher was printed in')
    state = fields.Selection(
        [('draft', 'Issued'), ('exchange', 'Redeemed'), ('done', 'Spent'), ('void', 'Void')],
        default='draft',
        required=True,
    )
    ruvo_user_id = fields.Many2one('ruvo.user', string='Holder')
    product_id = fields.Many2one('ruvo.product', string='Product')
    start_date = fields.Date(help='First day of validity (Asia/Shanghai); valid from the start when empty')
    end_date = fields.Date(help='Last day of validity (Asia/Shanghai); no last day when empty')

    def _check_open(self, refusal):
        """Raises ``refusal`` (a text with one ``%s``: the codes) when a voucher is spent or void."""
        closed = self.filtered(lambda coupon: coupon.state not in OPEN_STATES)
        if closed:
            raise UserError(refusal % shown_codes(closed))

    def action_void(self):
        """Voids the vouchers: nobody can redeem or spend them any more."""
        self._check_open(_('Only issued or redeemed vouchers can be voided: %s'))
        # Each voucher from the state just read, in one statement: one an order spends meanwhile is not voided.
        spent = self.filtered(lambda coupon: not change_state(coupon, 'state', coupon.state, 'void'))
        if spent:
            raise UserError(_('Only issued or redeemed vouchers can be voided: %s') % shown_codes(spent))
        return True

    def _spend(self):
        """Spends the vouchers here, each only from "exchange" (held, not spent, not void); whether all were."""
        return all([change_state(coupon, 'state', 'exchange', 'done') for coupon in self])

    def _give_back(self):
        """Gives spent vouchers back to "exchange", the one state they were spent from; a void one stays void."""
        for coupon in self:
            change_state(coupon, 'state', 'done', 'exchange')

    def action_open_extend(self):
        """The dialog asking for the new last day of these vouchers."""
        self._check_open(_('Only issued or redeemed vouchers can be extended: %s'))
        return {
            'type': 'ir.actions.act_window',
            'name': _('Extend validity'),
            'res_model': 'ruvo.coupon.extend',
            'view_mode': 'form',
            'target': 'new',
            'context': {'active_ids': self.ids},
        }

    def extend_validity(self, end_date):
        """Moves the last day of validity to ``end_date``; never shortens it (no last day is longest)."""
        self._check_open(_('Only issued or redeemed vouchers can be extended: %s'))
        if end_date < local_today():
            raise UserError(_('The new last day %s is already past', end_date))
        shorter = self.filtered(lambda coupon: not coupon.end_date or coupon.end_date > end_date)
        if shorter:
            raise UserError(_('%(day)s would shorten the validity of %(codes)s', day=end_date,
                              codes=shown_codes(shorter)))
        self.write({'end_date': end_date})
        return True

    def _expired(self, day=None):
        """The vouchers here past their last day."""
        day = day or local_today()
        return self.filtered(lambda coupon: coupon.end_date and coupon.end_date < day)

    def _outside_validity(self, day=None):
        """The vouchers here that are not valid on ``day`` (today by default)."""
        day = day or local_today()
        return self.filtered(lambda coupon: (coupon.start_date and day < coupon.start_date)
                             or (coupon.end_date and coupon.end_date < day))

    def _pays_for(self, product):
        """Whether every voucher here may pay for ``product``: its own product, or a choice of its offer."""
        offers = self.mapped('product_id')._offers()
        for coupon in self:
            offer = offers.get(coupon.product_id.id)
            choices = offer.mapped('line_ids.product_id') if offer else coupon.product_id
            if product != coupon.product_id and product not in choices:
                return False
        return True
