from odoo import api, fields, models

# The columns of a product that the menu shows or decides by; a product without price costs 0.
MENU_SQL = ("SELECT id, name, remark, COALESCE(unit_price, 0.0), image, link_id, is_multiple, type_id "
            "FROM ruvo_product ORDER BY id")
MENU_FIELDS = ['name', 'remark', 'unit_price', 'image', 'link_id', 'is_multiple', 'type_id']


class RuvoProduct(models.Model):
    _name = 'ruvo.product'
    _description = 'Product of the local catalogue'

    name = fields.Char(required=True)
    link_id = fields.Char(help='Agent menu identifiers, several joined by a comma')
    image = fields.Char(help='Address of the product picture')
    unit_price = fields.Float(help='Price in yuan')
    remark = fields.Text()
    type_id = fields.Many2one('ruvo.product.type')
    is_multiple = fields.Boolean(help='Offers several products to pick from')
    line_ids = fields.One2many('ruvo.product.line', 'parent_product_id', string='Choices')

    @api.model
    def _menu_rows(self):
        """(id, name, remark, unit_price, image, link_id, is_multiple, type_id) of every product as the
        database gives them (None for no value, 0.0 for no price), in id order, in one statement."""
        self.flush_model(MENU_FIELDS)
        self.env.cr.execute(MENU_SQL)
        return self.env.cr.fetchall()

    def _offers(self):
        """The multiple-choice product each product here is a choice of, by product id.

        A product offered by several is taken as the choice of the first choice line naming it.
        """
        choices = self.env['ruvo.product.line'].search_read(
            [('product_id', 'in', self.ids)], ['product_id', 'parent_product_id'], order='id', load=None)
        offer_ids = [choice['parent_product_id'] for choice in choices]
        offers = {}
        for choice in choices:
            offers.setdefault(choice['product_id'], self.browse(choice['parent_product_id']).with_prefetch(offer_ids))
        return offers

    def _sale_price(self):
        """What a paid unit costs: a choice is sold at the price of its offer."""
        self.ensure_one()
        offer = self._offers().get(self.id)
        return offer.unit_price if offer else self.unit_price
