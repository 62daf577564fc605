"""Placing an order with the ordering agent, as the agent sees the calls."""
import json
import time

import pytest

from simulators.agent import AUTO_ORDER, UPDATE_DETAIL, agent_sign, asmx
from tests.support.records import STORE


def voucher_order(token, *entries, pickup=1):
    return {'token': token, 'type': pickup, **STORE, 'data': list(entries)}


@pytest.fixture
def products(make_product):
    return [
        make_product(name='牛肉汉堡', link_id='1001', is_multiple=False),
        make_product(name='汉堡三选一', link_id='9001', is_multiple=True),
    ]


@pytest.fixture
def basket(user, products, make_coupon):
    """One entry of one held voucher per product."""
    return [
        {'coupon_id': [make_coupon(product_id=product.id, state='exchange', user=user).id],
         'product_id': product.id, 'num': 1}
        for product in products
    ]


@pytest.mark.parametrize('pickup, method', [(1, 1), ('2', 2)])
def test_each_line_is_placed_with_signed_headers_and_its_details(
    api, env, sims, user, products, basket, service_config, clock, pickup, method
):
    response = api.post_json('/api/post_coupon_sale_order', voucher_order(user.token, *basket, pickup=pickup))
    with env() as e:
        order = e['sale.order'].browse(response.json()['order_id'])
        assert (order.state, order.is_paid) == ('paid', True)
        lines = {line.uuid: (line.product_id.id, line.detail_state) for line in order.line_ids}
        name = order.name
    placed = sims.agent.orders
    assert lines == {uuid: (auto.body['productid'], 'wait') for uuid, auto in placed.items()}
    account, ts = service_config['agent_account'], str(int(time.time()))
    sign = agent_sign(account, ts, service_config['agent_secret'], service_config['agent_constant'])
    detail = {
        'storename': STORE['store_name'], 'storeaddr': STORE['store_address'], 'storetel': STORE['store_phone'],
        'storecode': STORE['store_code'], 'pickupmethod': method, 'ordermono': STORE['remark'], 'booking': '',
    }
    products_by_id = {product.id: product for product in products}
    for auto in placed.values():
        product = products_by_id[auto.body['productid']]
        assert auto.headers == {'token': sign, 'ts': ts, 'sn': '1'}
        assert auto.body == {
            'userid': int(account), 'productid': product.id, 'num': 1, 'price': 0, 'orderno': name,
            'sku': product.name, 'skuid': product.link_id, 'indate': '2024-03-01 20:00:00',
        }
        assert auto.raw_detail == {
            'mutildata': json.dumps([{'id': 0, 'data': [1], 'ismutil': int(product.is_multiple), 'couponidx': 0}]),
            'orderdetail': json.dumps(detail),
        }


@pytest.mark.parametrize(
    'path, refusal, uuid_kept',
    [
        pytest.param(AUTO_ORDER, {'code': -1, 'msg': '下单失败'}, False, id='order refused'),
        pytest.param(UPDATE_DETAIL, asmx(1), True, id='details refused'),
    ],
)
def test_a_refused_line_fails_alone_and_the_voucher_order_keeps_what_the_agent_holds(
    api, env, sims, user, products, basket, path, refusal, uuid_kept
):
    second = products[1]
    # The details call carries no product: the second line is the second call of its path.
    match = {'productid': second.id} if path == AUTO_ORDER else None
    if match is None:
        sims.agent.script(path, asmx(0))
    sims.agent.script(path, refusal, match=match)
    reply = api.post_json('/api/post_coupon_sale_order', voucher_order(user.token, *basket)).json()
    assert (reply['code'], reply['message']) == (400, f'以下商品下单失败：{second.name}')
    [held] = [uuid for uuid, auto in sims.agent.orders.items() if auto.body['productid'] == products[0].id]
    with env() as e:
        order = e['sale.order'].browse(reply['order_id'])
        assert (order.state, order.is_paid) == ('paid', True)
        first, second_line = order.line_ids
        assert (first.uuid, first.detail_state) == (held, 'wait')
        assert (bool(second_line.uuid), second_line.detail_state) == (uuid_kept, 'fail')
        assert set(order.line_ids.mapped('coupon_ids.state')) == {'done'}
    # The user's retry of the same basket places nothing again.
    retry = api.post_json('/api/post_coupon_sale_order', voucher_order(user.token, *basket)).json()
    assert (retry['code'], retry['message']) == (400, '存在已使用的兑换券')
    assert len(sims.agent.calls_to(AUTO_ORDER)) == 2


def test_agent_answers_are_logged_without_the_signature(api, env, sims, user, basket):
    api.post_json('/api/post_coupon_sale_order', voucher_order(user.token, *basket))
    with env() as e:
        texts = e['api.log'].search([('role', '=', '卡券')]).mapped('text')
    assert len(texts) == 4
    tokens = [call.headers['token'] for call in sims.agent.calls_to(AUTO_ORDER)]
    assert not any(token in text for token in tokens for text in texts)


def test_lines_placed_before_a_refusal_keep_their_uuid_when_the_failure_is_caught(
    api, env, sims, user, products, make_order
):
    lines = [{'product_id': product.id, 'unit_price': 22.5} for product in products]
    order = make_order(user, lines=lines, is_paid=True)
    sims.agent.script(AUTO_ORDER, {'code': -1, 'msg': '下单失败'})
    reply = api.post('/api/post_change_sale_order_state', data={'order_id': order.id})
    assert reply.json() == {'code': 200, 'state': '', 'data': []}
    [placed] = sims.agent.orders
    with env() as e:
        lines = e['sale.order'].browse(order.id).line_ids
        assert [(line.uuid, line.detail_state) for line in lines] == [(False, 'fail'), (placed, 'wait')]
        assert [call.json()['price'] for call in sims.agent.calls_to(AUTO_ORDER)] == [2250, 2250]
