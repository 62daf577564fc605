"""Refund requests for a user's own paid order, through WeChat Pay and back by its notification."""
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from odoo.tools import config
from simulators import Answer, wait_until
from simulators.wechat_pay import REFUNDS
from tests.support.client import ApiClient

NOT_LOGGED_IN = {'code': 200, 'message': '用户未登录'}
NO_ORDER = {'code': 400, 'message': '订单不存在'}
TRANSACTION_ID = '4200000001202403011234567890'


@pytest.fixture
def paid_order(sims, user, make_order):
    """The user's order of 30 yuan, paid through WeChat Pay, whose placing failed."""
    order = make_order(user, lines=[{'quantity': 2, 'unit_price': 15.0, 'detail_state': 'fail'}], state='paid',
                       is_paid=True, transaction_id=TRANSACTION_ID)
    sims.wechat_pay.add_transaction(order.name, 3000, transaction_id=TRANSACTION_ID)
    return order


def refund_form(user, order, **values):
    return {'token': user.token, 'id': order.id, 'transaction_id': TRANSACTION_ID, 'out_trade_no': order.name,
            **values}


def refund_orders(env):
    with env() as e:
        return e['sale.refund.order'].search_read([], ['name', 'sale_order_id', 'ruvo_user_id', 'state'], order='id')


def test_whole_refund_road_ends_with_the_refund_order_done(api, sims, env, user, paid_order):
    reply = api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order, amount='12.5'))
    assert reply.headers['Content-Type'] == 'application/json'
    answer = reply.json()
    [refund] = refund_orders(env)
    assert (answer['code'], answer['data']['out_refund_no'], answer['data']['status']) == (
        200, refund['name'], 'PROCESSING')
    assert (refund['sale_order_id'][0], refund['ruvo_user_id'][0]) == (paid_order.id, user.id)
    [call] = sims.wechat_pay.calls_to(REFUNDS)
    assert call.json()['amount'] == {'refund': 1250, 'total': 3000, 'currency': 'CNY'}
    sims.wechat_pay.wait_refund_notified(refund['name'])
    assert wait_until(lambda: refund_orders(env)[0]['state'] == 'done')


def test_refund_without_amount_refunds_the_whole_order(api, sims, user, paid_order):
    api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order))
    [call] = sims.wechat_pay.calls_to(REFUNDS)
    assert call.json()['amount']['refund'] == 3000


def test_two_refund_requests_make_two_refund_orders_under_their_own_names(api, sims, env, user, paid_order):
    for amount in ('10', '5'):
        api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order, amount=amount))
    names = [refund['name'] for refund in refund_orders(env)]
    sent = [call.json()['out_refund_no'] for call in sims.wechat_pay.calls_to(REFUNDS)]
    assert sent == names and len(set(names)) == 2


@pytest.mark.parametrize('token', [None, 'not-a-user-token', ''], ids=['no token', 'unknown token', 'empty token'])
def test_refund_needs_a_signed_in_user(api, sims, env, user, paid_order, token):
    form = refund_form(user, paid_order, token=token)
    assert api.post('/api/wechat_jsapi_refund', data=form).json() == NOT_LOGGED_IN
    assert refund_orders(env) == [] and sims.wechat_pay.calls == []


@pytest.mark.parametrize(
    'form_change, order_change',
    [
        ({'token': 'other-user-token'}, {}),
        ({}, {'is_paid': False}),
        ({'out_trade_no': 'SO2024030100000001'}, {}),
        ({'transaction_id': '4200000001202403019999999999'}, {}),
        ({'id': '0'}, {}),
        ({'id': str(10 ** 20)}, {}),
        ({'id': 'first'}, {}),
    ],
    ids=['order of another user', 'unpaid order', 'other order number', 'other transaction', 'no such order',
         'id beyond any id', 'id not a number'],
)
def test_refund_only_of_ones_own_paid_order(api, sims, env, user, make_user, paid_order, form_change, order_change):
    make_user(token='other-user-token')
    with env() as e:
        e['sale.order'].browse(paid_order.id).write(order_change)
    form = refund_form(user, paid_order, **form_change)
    assert api.post('/api/wechat_jsapi_refund', data=form).json() == NO_ORDER
    assert refund_orders(env) == [] and sims.wechat_pay.calls == []


@pytest.mark.parametrize('amount', ['ten', '１', '١', '1.５'], ids=['word', 'fullwidth', 'Arabic-Indic', 'mixed'])
def test_refused_amount_is_answered_as_the_helper_gave_it(api, sims, user, paid_order, amount):
    reply = api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order, amount=amount))
    assert reply.json() == {'code': 400, 'message': '退款金额无效', 'data': {'amount': amount}}
    assert sims.wechat_pay.calls == []


def test_refund_without_an_order_id_finds_no_order(api, sims, env, user, paid_order):
    form = {k: v for k, v in refund_form(user, paid_order).items() if k != 'id'}
    assert api.post('/api/wechat_jsapi_refund', data=form).json() == NO_ORDER
    assert refund_orders(env) == [] and sims.wechat_pay.calls == []


def test_ones_own_order_is_refunded_by_its_id_alone(api, sims, env, user, paid_order):
    form = {k: v for k, v in refund_form(user, paid_order).items() if k not in ('transaction_id', 'out_trade_no')}
    assert api.post('/api/wechat_jsapi_refund', data=form).json()['code'] == 200
    assert len(refund_orders(env)) == 1 and len(sims.wechat_pay.calls_to(REFUNDS)) == 1


def test_a_refund_that_never_reached_wechat_pay_is_refused_and_counts_for_nothing(
        api, env, monkeypatch, user, paid_order):
    monkeypatch.setitem(config, 'wechat_pay_url', 'http://127.0.0.1:9')
    reply = api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order)).json()
    assert (reply['code'], reply['message']) == (400, '微信支付请求未能发出')
    assert [refund['state'] for refund in refund_orders(env)] == ['fail']


# -- what a customer may refund -------------------------------------------------------------

REFUSED = {'code': 400, 'message': '订单不可退款', 'data': {}}
TOO_MUCH = {'code': 400, 'message': '退款金额超出可退金额', 'data': {}}


@pytest.mark.parametrize(
    'state, pick_code, allowed',
    [
        ('paid', False, True),
        ('fail', False, True),
        ('cancel', False, True),
        ('paid', 'A1024', False),
        ('pick', 'A1024', False),
        ('done', 'A1024', False),
        ('draft', False, False),
    ],
    ids=['paid, not served', 'failed', 'cancelled after payment', 'paid with a pickup code', 'ready for pickup',
         'done', 'paid draft not yet placed'],
)
def test_only_a_paid_order_not_served_may_be_refunded(api, sims, env, user, paid_order, state, pick_code, allowed):
    with env() as e:
        order = e['sale.order'].browse(paid_order.id)
        order.state = state
        order.line_ids.pick_code = pick_code
    reply = api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order)).json()
    if allowed:
        assert reply['code'] == 200 and len(refund_orders(env)) == 1
    else:
        assert reply == REFUSED
        assert refund_orders(env) == [] and sims.wechat_pay.calls == []


def test_refunds_add_up_to_at_most_what_was_paid(api, sims, env, user, paid_order):
    replies = [api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order, **amount)).json()
               for amount in ({'amount': '20'}, {'amount': '15'}, {}, {})]
    assert [reply['code'] for reply in replies[:3]] == [200, 400, 200] and replies[1] == TOO_MUCH
    assert replies[3] == TOO_MUCH
    assert [call.json()['amount']['refund'] for call in sims.wechat_pay.calls_to(REFUNDS)] == [2000, 1000]


def test_concurrent_refunds_of_one_order_make_one_refund(server, sims, env, user, paid_order):
    start = threading.Barrier(10)

    def refund():
        client = ApiClient(server.url)
        try:
            start.wait()
            return client.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order)).json()['code']
        finally:
            client.close()

    with ThreadPoolExecutor(10) as pool:
        codes = list(pool.map(lambda _: refund(), range(10)))
    assert sorted(codes) == [200] + [400] * 9
    assert len(refund_orders(env)) == 1 and len(sims.wechat_pay.calls_to(REFUNDS)) == 1


def test_a_refunded_order_says_so_in_the_list_and_its_details(api, user, paid_order):
    api.post('/api/wechat_jsapi_refund', data=refund_form(user, paid_order, amount='12.5'))
    [entry] = api.post('/api/post_sale_order_list', data={'token': user.token}).json()['data']
    header = api.post('/api/post_sale_order_list_line', data={'token': user.token, 'order_id': paid_order.id}).json()
    assert [(shown['is_refunded'], shown['refunded_amount']) for shown in (entry, header['data'])] == [
        (True, 12.5), (True, 12.5)]
