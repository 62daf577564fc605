from odoo import api, fields, models


class RuvoProductType(models.Model):
    _name = 'ruvo.product.type'
    _description = 'Menu section'

    name = fields.Char(required=True)
    number = fields.Integer(help='Position of the section in the menu')
    image = fields.Char(help='Address of the section icon')

    @api.model
    def _menu_order(self):
        """(id, number, name, icon) of every type as ``read()`` gives them, by number then id, in one statement."""
        self.flush_model(['number', 'name', 'image'])
        self.env.cr.execute('SELECT id, COALESCE(number, 0), name, image FROM ruvo_product_type '
                            'ORDER BY COALESCE(number, 0), id')
        return [(type_id, number, name, False if icon is None else icon)
                for type_id, number, name, icon in self.env.cr.fetchall()]
