from odoo.tests import tagged

from .common import RuvoCase


@tagged('post_install', '-at_install')
class TestSalesReport(RuvoCase):

    def test_daily_sales_keep_what_a_failed_order_owes_out_of_the_net(self):
        order = self.make_order([(30.0, 'fail', False)], state='fail', is_paid=True,
                                transaction_id='4200000001202402190000000002', refunded_fen=1000)
        self.env.flush_all()
        [row] = self.env['ruvo.sales.report'].search_read([('sale_order_id', '=', order.id)], [
            'amount_paid', 'amount_refunded', 'amount_to_refund', 'amount_net'])
        self.assertEqual([row['amount_paid'], row['amount_refunded'], row['amount_to_refund'], row['amount_net']],
                         [30.0, 10.0, 20.0, 0.0])
