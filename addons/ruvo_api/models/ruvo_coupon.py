from odoo import fields, models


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
    start_date = fields.Date()
    end_date = fields.Date(help='Last day of validity; the start date stands in when empty')
