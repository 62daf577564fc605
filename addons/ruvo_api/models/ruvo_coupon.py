import datetime

import pytz

from odoo import fields, models

LOCAL_TIME = pytz.timezone('Asia/Shanghai')


def local_today():
    """Today's date in Asia/Shanghai, the dates of validity."""
    return datetime.datetime.now(LOCAL_TIME).date()


class RuvoCoupon(models.Model):
    _name = 'ruvo.coupon'
    _description = 'Voucher'

    code = fields.Char(index=True, required=True)
    name = fields.Char()
    state = fields.Selection(
        [('draft', 'Issued'), ('exchange', 'Redeemed'), ('done', 'Spent')],
        default='draft',
        required=True,
    )
    ruvo_user_id = fields.Many2one('ruvo.user', string='Holder')
    product_id = fields.Many2one('ruvo.product', string='Product')
    start_date = fields.Date(help='First day of validity (Asia/Shanghai); valid from the start when empty')
    end_date = fields.Date(help='Last day of validity (Asia/Shanghai); no last day when empty')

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
