from odoo import fields, models
from odoo.exceptions import UserError

from ..helpers.local_time import local_today

# States a voucher can still be used from; voiding and extending apply to these only.
OPEN_STATES = ('draft', 'exchange')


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
    start_date = fields.Date()
    end_date = fields.Date(help='Last day of validity; the start date stands in when empty')

    def _check_open(self, action):
        closed = self.filtered(lambda coupon: coupon.state not in OPEN_STATES)
        if closed:
            raise UserError(f'Only issued or redeemed vouchers can be {action}: '
                            + ', '.join(closed[:5].mapped('code')) + (' …' if len(closed) > 5 else ''))

    def action_void(self):
        """Voids the vouchers: nobody can redeem or spend them any more."""
        self._check_open('voided')
        self.write({'state': 'void'})
        return True

    def extend_validity(self, end_date):
        """Moves the last day of validity to ``end_date``; never shortens it."""
        self._check_open('extended')
        if end_date < local_today():
            raise UserError(f'The new last day {end_date} is already past')
        shorter = self.filtered(lambda coupon: (coupon.end_date or coupon.start_date or end_date) > end_date)
        if shorter:
            raise UserError(f'{end_date} would shorten the validity of {", ".join(shorter[:5].mapped("code"))}')
        self.write({'end_date': end_date})
        return True

    def valid_until(self):
        """The last day of validity of one voucher (its start date when it has no end)."""
        self.ensure_one()
        return self.end_date or self.start_date
