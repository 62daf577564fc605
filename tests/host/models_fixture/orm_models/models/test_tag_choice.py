from odoo import fields, models


class TestTagChoice(models.AbstractModel):
    """A mixin whose many2many each model inheriting it keeps in a table of its own."""
    _name = 'test.tag.choice'
    _description = 'Tags a dialog acts on'

    tag_ids = fields.Many2many('test.tag')


class TestTagPick(models.TransientModel):
    _name = 'test.tag.pick'
    _inherit = 'test.tag.choice'
    _description = 'Pick tags'


class TestTagDrop(models.TransientModel):
    _name = 'test.tag.drop'
    _inherit = 'test.tag.choice'
    _description = 'Drop tags'
