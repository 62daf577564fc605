from odoo import fields, models


class TestTag(models.Model):
    _inherit = 'test.tag'

    color = fields.Integer(index=True)
    partner_id = fields.Many2one('test.partner', ondelete='cascade')
