from odoo import fields, models


class WebProbeItem(models.Model):
    _name = 'web.probe.item'
    _description = 'Web probe item'

    name = fields.Char(index=True)
    state = fields.Selection([('draft', 'Draft'), ('done', 'Done')], default='draft')
    moves = fields.Integer(default=0)
    ratio = fields.Float()
    flag = fields.Boolean()
    parent_id = fields.Many2one('web.probe.item')
