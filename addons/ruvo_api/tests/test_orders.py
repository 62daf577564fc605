import datetime
from unittest.mock import patch

import pytz

from odoo.tests import tagged
from odoo.tools import config

from .common import RuvoCase


NIGHT = datetime.datetime(2027, 1, 4, 17, 30, tzinfo=pytz.utc)


@tagged('post_install', '-at_install')
class TestOrders(RuvoCase):

    def test_the_list_shows_the_pickup_method_and_adds_up_only_paid_orders(self):
        paid = self.make_order([(18.5, 'success', False), (6.0, 'success', False)], is_paid=True, state='done')
        draft = self.make_order([(9.9, 'wait', False)], type='2')
        self.assertEqual([paid.pickup_method, draft.pickup_method], ['take_away', 'eat_in'])
        self.assertEqual([paid.paid_amount, draft.paid_amount], [24.5, 0.0])
        # what the list asks for its groups
        groups = self.env['sale.order'].read_group([('id', 'in', (paid | draft).ids)], ['paid_amount'], ['state'])
        self.assertEqual({group['state']: group['paid_amount'] for group in groups}, {'done': 24.5, 'draft': 0.0})

    def test_references_carry_the_prefix_and_the_shanghai_date(self):
        # 17:30 UTC on 4 January is 01:30 on the 5th in Shanghai
        with patch.dict(config.options, {'order_prefix': 'SH2'}), \
                patch('odoo.addons.base.models.ir_sequence.datetime') as clock:
            clock.now.side_effect = lambda zone=pytz.utc: NIGHT.astimezone(zone)
            order = self.make_order([(10.0, 'wait', False)])
            refund = self.env['sale.refund.order'].create({'sale_order_id': order.id, 'amount': 1.0})
        self.assertRegex(order.name, r'^SH2RV20270105\d{8}$')
        self.assertRegex(refund.name, r'^SH2RF20270105\d{8}$')
