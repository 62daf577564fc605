"""A store that is closed, as the store list shows it, takes no order; the agent refuses one outside its hours."""
import datetime
import json

import pytest
import pytz

from odoo.tools import config
from simulators.agent import AUTO_ORDER, STORES_BY_KEYWORD, default_stores
from tests.support.records import STORE

PAID = '/api/create_sale_order'
VOUCHERS_ONLY = '/api/post_coupon_sale_order'
SHANGHAI = pytz.timezone('Asia/Shanghai')
CLOSED = json.dumps({'code': 400, 'message': '门店已打烊：南京东路店'})


def at_shanghai(hour, minute):
    return SHANGHAI.localize(datetime.datetime(2024, 3, 1, hour, minute)).astimezone(datetime.timezone.utc)


@pytest.fixture
def voucher_basket(user, make_product, make_coupon):
    burger = make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)
    voucher = make_coupon(product_id=burger.id, state='exchange', user=user)
    return voucher, {'token': user.token, 'phone': '13800138000', 'type': 1, **STORE,
                     'data': [{'coupon_id': [voucher.id], 'product_id': burger.id, 'num': 1}]}


def the_store(**values):
    [store] = [store for store in default_stores() if store['storecode'] == STORE['store_code']]
    return {**store, **values}


@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY])
@pytest.mark.parametrize('hour, agent_stores, asked, open_', [
    (12, [the_store()], True, True),
    (8, [the_store()], False, False),
    (12, [the_store(bookingMerge={'boolOpenTime': False})], True, False),
    (12, [the_store(storecode='SH0099')], True, False),
], ids=['open', 'before business hours', 'not open for booking', 'not listed by the agent'])
def test_a_store_the_list_shows_closed_takes_no_order(api, env, sims, clock, monkeypatch, voucher_basket, path,
                                                      hour, agent_stores, asked, open_):
    monkeypatch.setitem(config, 'business_hours', '09:30-23:59')
    clock.move_to(at_shanghai(hour, 0))
    sims.agent.stores = agent_stores
    voucher, body = voucher_basket
    reply = api.post_json(path, body)
    assert bool(sims.agent.calls_to(STORES_BY_KEYWORD)) == asked
    with env() as e:
        orders, state = e['sale.order'].search_count([]), e['ruvo.coupon'].browse(voucher.id).state
    if open_:
        assert reply.json()['code'] == 200 and (orders, state) == (1, 'done')
    else:
        assert reply.text == CLOSED
        assert (orders, state) == (0, 'exchange')
        assert sims.agent.calls_to(AUTO_ORDER) == []


@pytest.mark.parametrize('hour, placed', [(8, False), (9, False), (10, True), (23, True)])
def test_the_agent_refuses_an_order_outside_the_stores_own_hours(api, env, sims, clock, voucher_basket, hour,
                                                                 placed):
    clock.move_to(at_shanghai(hour, 30 if hour == 23 else 29))
    sims.agent.stores = [the_store(starttime='09:30', endtime='23:30')]
    _, body = voucher_basket
    reply = api.post_json(VOUCHERS_ONLY, body).json()
    with env() as e:
        [line] = e['sale.order'].browse(reply['order_id']).line_ids
        assert line.detail_state == ('wait' if placed else 'fail')
    assert reply['code'] == (200 if placed else 400)
