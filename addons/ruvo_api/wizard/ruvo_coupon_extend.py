from odoo import fields, models


class RuvoCouponExtend(models.TransientModel):
    """Asks the back office for the new last day of the vouchers it was opened on."""
    _name = 'ruvo.coupon.extend'
    _inherit = ['ruvo.coupon.choice']
    _description = 'Extend the validity of vouchers'

    end_date = fields.Date(string='New last day', required=True)

    def action_apply(self):
        self.ensure_one()
        self.coupon_ids.extend_validity(self.end_date)
        return {'type': 'ir.actions.act_window_close'}
