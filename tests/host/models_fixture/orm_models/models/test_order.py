from odoo import api, fields, models
from odoo.exceptions import ValidationError


class TestOrder(models.Model):
    _name = 'test.order'
    _description = 'Order'
    _order = 'id desc'
    _sql_constraints = [('name_uniq', 'unique(name)', 'The reference must be unique.')]

    name = fields.Char(default=lambda self: self.env['ir.sequence'].next_by_code('test.order'))
    partner_id = fields.Many2one('test.partner', required=True, ondelete='cascade')
    country_id = fields.Many2one('test.country', related='partner_id.country_id')
    state = fields.Selection([('draft', 'Draft'), ('done', 'Done')], default='draft')
    line_ids = fields.One2many('test.order.line', 'order_id')
    tag_ids = fields.Many2many('test.tag', 'test_order_tag_rel', 'order_id', 'tag_id')
    amount = fields.Float(compute='_compute_amount')

    @api.depends('line_ids.subtotal')
    def _compute_amount(self):
        for order in self:
            order.amount = sum(order.line_ids.mapped('subtotal'))


class TestOrderLine(models.Model):
    _name = 'test.order.line'
    _description = 'Order line'

    order_id = fields.Many2one('test.order', required=True, ondelete='cascade')
    product = fields.Char()
    quantity = fields.Integer(default=1)
    price = fields.Float()
    subtotal = fields.Float(compute='_compute_subtotal')

    @api.depends('quantity', 'price')
    def _compute_subtotal(self):
        for line in self:
            line.subtotal = line.quantity * line.price

    @api.constrains('quantity')
    def _check_quantity(self):
        for line in self:
            if line.quantity < 0:
                raise ValidationError('The quantity cannot be negative.')
