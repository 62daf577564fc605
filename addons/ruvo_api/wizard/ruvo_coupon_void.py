from odoo import models


class RuvoCouponVoid(models.TransientModel):
    """Confirms the void of the vouchers it was opened on, with their count."""
    _name = 'ruvo.coupon.void'
    _inherit = ['ruvo.coupon.choice']
    _description = 'Void vouchers'

    def action_apply(self):
        self.ensure_one()
        self.coupon_ids.action_void()
        return {'type': 'ir.actions.act_window_close'}
