from odoo import _, api, fields, models

from ..helpers.local_time import local_today
from .ruvo_coupon import OPEN_STATES

# states of ruvo.coupon the batch counts, by the name of their count
STATE_COUNTS = {'draft': 'issued_count', 'exchange': 'redeemed_count', 'done': 'spent_count', 'void': 'void_count'}


class RuvoCouponBatch(models.Model):
    """One issue run of vouchers, printed together: voided or extended as a whole."""
    _name = 'ruvo.coupon.batch'
    _description = 'Voucher batch'
    _order = 'id desc'

    name = fields.Char(required=True, readonly=True, index=True)
    product_id = fields.Many2one('ruvo.product', readonly=True)
    start_date = fields.Date(readonly=True, help='First day of validity (Asia/Shanghai) of its vouchers')
    end_date = fields.Date(readonly=True, help='Last day of validity (Asia/Shanghai) of its vouchers; '
                                               'none when empty')
    coupon_ids = fields.One2many('ruvo.coupon', 'batch_id', string='Vouchers')
    coupon_count = fields.Integer(compute='_compute_counts', string='Vouchers in all')
    issued_count = fields.Integer(compute='_compute_counts', string='Issued', help='Not yet redeemed')
    redeemed_count = fields.Integer(compute='_compute_counts', string='Redeemed', help='Held by a customer, unspent')
    spent_count = fields.Integer(compute='_compute_counts', string='Spent')
    void_count = fields.Integer(compute='_compute_counts', string='Void')
    expired_count = fields.Integer(compute='_compute_counts', string='Expired',
                                   help='Issued or redeemed, past their last day')
    open_count = fields.Integer(compute='_compute_counts', string='Still usable',
                                help='Issued or redeemed: what Void and Extend act on')

    _sql_constraints = [
        ('name_unique', 'UNIQUE(name)', 'A batch name is given once.'),
    ]

    def _compute_counts(self):
        coupons = self.env['ruvo.coupon']
        counts = {(group['batch_id'][0], group['state']): group['__count'] for group in coupons.read_group(
            [('batch_id', 'in', self.ids)], ['batch_id'], ['batch_id', 'state'], lazy=False)}
        expired = {group['batch_id'][0]: group['batch_id_count'] for group in coupons.read_group(
            [('batch_id', 'in', self.ids), ('state', 'in', list(OPEN_STATES)), ('end_date', '<', local_today())],
            ['batch_id'], ['batch_id'])}
        for batch in self:
            for state, name in STATE_COUNTS.items():
                batch[name] = counts.get((batch.id, state), 0)
            batch.coupon_count = sum(batch[name] for name in STATE_COUNTS.values())
            batch.open_count = batch.issued_count + batch.redeemed_count
            batch.expired_count = expired.get(batch.id, 0)

    @api.model
    def _named(self, name, values):
        """The batch ``name``, made with the product and validity of ``values`` (a voucher's) when new."""
        batch = self.search([('name', '=', name)], limit=1)
        return batch or self.create({'name': name, **{key: values[key] for key in (
            'product_id', 'start_date', 'end_date') if values.get(key)}})

    def _open_coupons(self):
        return self.coupon_ids.filtered(lambda coupon: coupon.state in OPEN_STATES)

    def action_open_void(self):
        """The dialog voiding every still usable voucher of the batch, saying how many."""
        return self._open_coupons().action_open_void()

    def action_open_extend(self):
        """The dialog moving the last day of every still usable voucher of the batch, saying how many."""
        return self._open_coupons().action_open_extend()

    def action_view_coupons(self):
        self.ensure_one()
        return {
            'type': 'ir.actions.act_window',
            'name': _('Vouchers of %s', self.name),
            'res_model': 'ruvo.coupon',
            'view_mode': 'tree,form',
            'domain': [('batch_id', '=', self.id)],
        }
