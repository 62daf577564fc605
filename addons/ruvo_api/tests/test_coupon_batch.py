from odoo.exceptions import UserError
from odoo.modules.migration import load_script
from odoo.tests import tagged

from .common import RuvoCase


@tagged('post_install', '-at_install')
class TestCouponBatch(RuvoCase):

    def setUp(self):
        super().setUp()
        self.coupons = self.make_coupons('B1', ['draft', 'draft', 'exchange', 'done', 'void'], end_date='2099-12-31')
        self.batch = self.coupons.batch_id

    def test_vouchers_made_with_a_batch_name_belong_to_one_batch_that_counts_them(self):
        self.assertEqual(len(self.batch), 1)
        self.assertEqual((self.batch.name, self.batch.product_id, str(self.batch.end_date)),
                         ('B1', self.product, '2099-12-31'))
        self.assertEqual([self.batch.coupon_count, self.batch.issued_count, self.batch.redeemed_count,
                          self.batch.spent_count, self.batch.void_count, self.batch.open_count], [5, 2, 1, 1, 1, 3])
        self.coupons[0].end_date = '2024-01-31'
        self.batch.invalidate_recordset()
        self.assertEqual(self.batch.expired_count, 1)

    def test_void_the_batch_says_how_many_then_voids_every_usable_voucher(self):
        action = self.batch.action_open_void()
        dialog = self.env[action['res_model']].with_context(**action['context']).create({})
        self.assertEqual((dialog.coupon_count, dialog.summary), (3, '3 vouchers of batch B1'))
        dialog.action_apply()
        self.assertEqual(sorted(self.coupons.mapped('state')), ['done', 'void', 'void', 'void', 'void'])
        with self.assertRaises(UserError):
            self.batch.action_open_void()

    def test_extend_the_batch_moves_the_last_day_of_every_usable_voucher_and_of_the_batch(self):
        action = self.batch.action_open_extend()
        dialog = self.env[action['res_model']].with_context(**action['context']).create({'end_date': '2100-06-30'})
        self.assertEqual(dialog.coupon_count, 3)
        dialog.action_apply()
        usable = self.coupons.filtered(lambda coupon: coupon.state in ('draft', 'exchange'))
        self.assertEqual({str(day) for day in usable.mapped('end_date')}, {'2100-06-30'})
        self.assertEqual(str(self.batch.end_date), '2100-06-30')
        with self.assertRaises(UserError):
            dialog.coupon_ids.extend_validity(self.batch.end_date.replace(year=2099))


@tagged('post_install', '-at_install')
class TestBatchMigration(RuvoCase):

    def test_updating_the_addon_makes_batch_records_of_the_batch_names_of_older_vouchers(self):
        coupons = self.make_coupons('OLD1', ['draft', 'done']) | self.make_coupons('OLD2', ['draft'])
        self.env.flush_all()
        self.env.cr.execute('UPDATE ruvo_coupon SET batch_id = NULL WHERE id IN %s', [tuple(coupons.ids)])
        self.env['ruvo.coupon.batch'].search([('name', 'in', ['OLD1', 'OLD2'])]).unlink()
        migration = load_script('ruvo_api/migrations/16.0.1.1.0/post-migration.py', 'ruvo_api_batches')
        migration.migrate(self.env.cr, '16.0.1.0.0')
        coupons.invalidate_recordset()
        self.assertEqual(coupons.mapped('batch_id.name'), ['OLD1', 'OLD2'])
        self.assertEqual(coupons.mapped('batch_id.product_id'), self.product)
