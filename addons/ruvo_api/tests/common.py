from odoo.tests import TransactionCase


class RuvoCase(TransactionCase):
    """Orders and vouchers made the way the service makes them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.product = cls.env['ruvo.product'].create({'name': '双人套餐', 'link_id': '3001', 'unit_price': 59.0})

    def make_order(self, lines, **values):
        """An order of ``lines``: (unit price, detail state, handled) each."""
        return self.env['sale.order'].create({
            'store_name': '人民广场店', 'type': '1', **values,
            'line_ids': [(0, 0, {'product_id': self.product.id, 'unit_price': price, 'detail_state': state,
                                 'is_handled': handled}) for price, state, handled in lines]})

    def make_coupons(self, batch, states, **values):
        return self.env['ruvo.coupon'].create([
            {'code': f'{batch}{n:08d}', 'product_id': self.product.id, 'batch': batch, 'state': state,
             'start_date': '2024-01-01', **values} for n, state in enumerate(states)])
