from odoo import _, api, fields, models


class RuvoCouponChoice(models.AbstractModel):
    """A dialog acting on the vouchers it was opened on (its ``coupon_ids``), saying how many they are.

    Each dialog inheriting it keeps its ``coupon_ids`` in a table of its own, as every many2many of a mixin.
    """
    _name = 'ruvo.coupon.choice'
    _description = 'Vouchers a dialog acts on'

    coupon_ids = fields.Many2many('ruvo.coupon', string='Vouchers', default=lambda self: self._opened_on())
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
