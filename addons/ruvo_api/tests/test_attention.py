from odoo.tests import tagged

from .common import RuvoCase

PAID = {'is_paid': True, 'transaction_id': '4200000001202402190000000001'}


@tagged('post_install', '-at_install')
class TestNeedsAttention(RuvoCase):

    def test_each_order_that_waits_for_staff_is_listed_with_its_reason(self):
        cases = [
            ({'state': 'fail', **PAID}, [(20.0, 'fail', False)], 0, ['fail_unrefunded']),
            ({'state': 'fail', **PAID}, [(20.0, 'fail', False)], 2000, []),
            ({'state': 'fail', **PAID}, [(20.0, 'fail', True)], 0, []),
            ({'state': 'fail'}, [(0.0, 'fail', False)], 0, []),
            ({'state': 'paid', **PAID}, [(20.0, 'unconfirmed', False)], 0, ['unconfirmed']),
            ({'state': 'done', **PAID}, [(20.0, 'success', False)], 0, []),
        ]
        for values, lines, refunded_fen, reasons in cases:
            with self.subTest(values=values, lines=lines, refunded_fen=refunded_fen):
                order = self.make_order(lines, refunded_fen=refunded_fen, **values)
                rows = self.env['ruvo.attention'].search([('sale_order_id', '=', order.id)])
                self.assertEqual(sorted(rows.mapped('reason')), reasons)
                for row in rows:
                    self.assertEqual(row.action_open()['res_id'], order.id)

    def test_the_panel_counts_the_rows_of_each_reason(self):
        self.make_order([(20.0, 'fail', False)], state='fail', **PAID)
        self.make_order([(20.0, 'unconfirmed', False)], state='paid', **PAID)
        served = self.make_order([(20.0, 'success', False)], state='done', **PAID)
        self.env['ruvo.outside.call'].create({'kind': 'pick_notice', 'state': 'refused', 'sale_order_id': served.id,
                                              'line_id': served.line_ids.id})
        counts = self.env['ruvo.attention'].search_panel_select_range('reason', enable_counters=True)['values']
        self.assertEqual({value['id']: value['__count'] for value in counts},
                         {'fail_unrefunded': 1, 'unconfirmed': 1, 'notice_unsent': 1})
