"""Order and refund references: the database's prefix, then RV / RF, the Shanghai date and the number."""
import datetime
import re

import pytest
import time_machine
from odoo.exceptions import ValidationError
from odoo.tools import config

UTC = datetime.timezone.utc


@pytest.fixture
def prefix():
    saved = config.get('order_prefix')

    def given(value):
        config['order_prefix'] = value
    yield given
    config['order_prefix'] = saved if saved is not None else ''


@pytest.mark.parametrize('order_prefix, now, day', [
    ('', datetime.datetime(2027, 1, 4, 17, 30, tzinfo=UTC), '20270105'),  # 01:30 on the 5th in Shanghai
    ('SH2', datetime.datetime(2027, 1, 4, 15, 59, tzinfo=UTC), '20270104'),  # 23:59 on the 4th
    ('A1b2C3d4', datetime.datetime(2027, 1, 5, 2, 0, tzinfo=UTC), '20270105'),
], ids=['no-prefix', 'prefix', 'longest-prefix'])
def test_references_carry_the_prefix_and_the_shanghai_date(env, make_order, prefix, server_zone, order_prefix, now,
                                                           day):
    prefix(order_prefix)
    with time_machine.travel(now, tick=False):
        order = make_order()
        with env() as e:
            refund = e['sale.refund.order'].create({'sale_order_id': order.id, 'amount': 1.0})
            names = (e['sale.order'].browse(order.id).name, refund.name)
    assert re.fullmatch(rf'{order_prefix}RV{day}\d{{8}}', names[0]) and len(names[0]) <= 32
    assert re.fullmatch(rf'{order_prefix}RF{day}\d{{8}}', names[1])


@pytest.mark.parametrize('order_prefix', ['TOOLONGXY', 'RV-1', '门店'])
def test_a_prefix_that_is_not_a_few_letters_or_digits_is_refused(env, make_order, prefix, order_prefix):
    prefix(order_prefix)
    with pytest.raises(ValidationError, match='order_prefix must be at most 8 letters or digits'):
        make_order()
