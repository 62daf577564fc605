from odoo import fields, models


class TestPartner(models.Model):
    _name = 'test.partner'
    _description = 'Partner'
    _order = 'name, id'

    name = fields.Char(required=True)
    email = fields.Char(index=True)
    note = fields.Text()
    is_company = fields.Boolean()
    age = fields.Integer()
    score = fields.Float()
    birthday = fields.Date()
    last_seen = fields.Datetime()
    kind = fields.Selection([('person', 'Person'), ('company', 'Company')], default='person')
    country_id = fields.Many2one('test.country')
    parent_id = fields.Many2one('test.partner', ondelete='set null')
    child_ids = fields.One2many('test.partner', 'parent_id')
    tag_ids = fields.Many2many('test.tag')
    order_ids = fields.One2many('test.order', 'partner_id')
