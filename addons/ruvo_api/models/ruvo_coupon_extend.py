from odoo import _, api, fields, models


class RuvoCouponChoice(models.AbstractModel):
    """A dialog acting on the vouchers it was opened on (its ``coupon_ids``), saying how many they are."""
    _name = 'ruvo.coupon.choice'
    _description = 'Vouchers a dialog acts on'

    coupon_count = fields.Integer(compute='_compute_coupon_count', string='How many')
    summary = fields.Char(compute='_compute_coupon_count')

    def _opened_on(self):
        return self.env.context.get('active_ids', [])

    @api.depends('coupon_ids')
    def _compute_coupon_count(self):
        for dialog in self:
            dialog.coupon_count = len(dialog.coupon_ids)
            batches = ', '.join(dialog.coupon_ids.mapped('batch_id.name'))
            dialog.summary = (_('%(count)s vouchers of batch %(batches)s', count=dialog.coupon_count, batches=batches)
                              if batches else _('%s vouchers', dialog.coupon_count))


class RuvoCouponExtend(models.TransientModel):
    """Asks the back office for the new last day of the vouchers it was opened on."""
    _name = 'ruvo.coupon.extend'
    _inherit = ['ruvo.coupon.choice']
    _description = 'Extend the validity of vouchers'

    coupon_ids = fields.Many2many('ruvo.coupon', string='Vouchers', default=lambda self: self._opened_on())
    end_date = fields.Date(string='New last day', required=True)

    def action_apply(self):
        self.ensure_one()
        self.coupon_ids.extend_validity(self.end_date)
        return {'type': 'ir.actions.act_window_close'}


class RuvoCouponVoid(models.TransientModel):
    """Confirms the void of the vouchers it was opened on, with their count."""
    _name = 'ruvo.coupon.void'
    _inherit = ['ruvo.coupon.choice']
    _description = 'Void vouchers'

    coupon_ids = fields.Many2many('ruvo.coupon', string='Vouchers', default=lambda self: self._opened_on())

    def action_apply(self):
        self.ensure_one()
        self.coupon_ids.action_void()
        return {'type': 'ir.actions.act_window_close'}
