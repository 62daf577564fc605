"""Every outside effect happens once, whatever fails: placings, pickup notices and payments.

A crash is an exception raised right after a partner's answer: the request ends in a 500 and
its transaction rolls back, as when the worker is killed there.
"""
import datetime
import json
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

from odoo.addons.ruvo_api.helpers import pick_notice, placing
from odoo.tools import config

from simulators.agent import AUTO_ORDER, DONE_ORDER, UPDATE_DETAIL, placed
from simulators.frame import Answer
from tests.support.contract import check_reply
from tests.support.database import chosen_kind

PAID = {'code': 'SUCCESS', 'message': '成功'}
on_postgresql = pytest.mark.skipif(chosen_kind() != 'postgresql', reason='concurrent writers need PostgreSQL')


class WorkerKilled(Exception):
    """Stands for the end of a worker process at the point it is raised."""


@pytest.fixture
def crash_after(monkeypatch):
    """``crash_after(module, name)``: the service fails right after the first call of ``module.name`` returned."""
    def arm(module, name, matching=lambda *args, **kwargs: True):
        real = getattr(module, name)
        crashed = []

        def answer_then_crash(*args, **kwargs):
            answer = real(*args, **kwargs)
            if not crashed and matching(*args, **kwargs):
                crashed.append(True)
                raise WorkerKilled()
            return answer

        monkeypatch.setattr(module, name, answer_then_crash)
    return arm


@pytest.fixture
def products(make_product):
    return [make_product(name='牛肉汉堡', link_id='1001', unit_price=10.0),
            make_product(name='可乐', link_id='1002', unit_price=9.9)]


@pytest.fixture
def prepaid(api, user, products, make_order):
    """A two-line draft of 19.90 with a JSAPI prepayment at WeChat Pay."""
    order = make_order(user, lines=[{'product_id': p.id, 'unit_price': p.unit_price} for p in products])
    reply = api.post_json('/api/wechat_jsapi_payment', {'token': user.token, 'order_id': order.id, 'description': '午餐'})
    assert reply.json()['code'] == 200
    return order


def lines_of(env, order):
    with env() as e:
        return [(line.detail_state, bool(line.uuid)) for line in e['sale.order'].browse(order.id).line_ids]


def placings(sims, order):
    """How often the agent was asked to place each product of the order."""
    counted = {}
    for call in sims.agent.calls_to(AUTO_ORDER):
        if call.json()['orderno'] == order.name:
            counted[call.json()['productid']] = counted.get(call.json()['productid'], 0) + 1
    return counted


def poll(api, order, user):
    reply = api.post('/api/post_pay_result', data={'token': user.token, 'order_id': order.id})
    assert reply.status_code == 200
    return reply.json()['data']


# -- placing at most once per line --------------------------------------------------------

@pytest.mark.parametrize('answer, uuid_kept', [
    pytest.param('卡券后台自动下单', False, id='after the order call'),
    pytest.param('卡券后台提交订单明细', True, id='after the details call'),
])
def test_a_crash_right_after_the_agents_answer_never_places_a_line_twice(
    api, env, sims, user, products, prepaid, crash_after, answer, uuid_kept
):
    crash_after(placing, 'agent_answer', lambda title, *_: title == answer)

    delivery = sims.wechat_pay.pay(prepaid.name)

    # The crash answered 500, so WeChat Pay delivered again; the second delivery placed the rest.
    assert [status for status, _text in delivery.attempts] == [500, 200] and delivery.acknowledged
    assert placings(sims, prepaid) == {products[0].id: 1, products[1].id: 1}
    assert lines_of(env, prepaid) == [('unconfirmed', uuid_kept), ('wait', True)]
    # Neither the poll nor the front-end's call sends the unconfirmed line again; the order is not done.
    assert poll(api, prepaid, user)['state'] == 'pick'
    api.post('/api/post_change_sale_order_state', data={'order_id': prepaid.id})
    assert placings(sims, prepaid) == {products[0].id: 1, products[1].id: 1}
    assert lines_of(env, prepaid)[0] == ('unconfirmed', uuid_kept)


def test_a_line_whose_answer_comes_after_the_time_out_stays_unconfirmed(
    api, env, sims, monkeypatch, products, user, make_order
):
    order = make_order(user, is_paid=True, lines=[{'product_id': p.id, 'unit_price': p.unit_price} for p in products])
    monkeypatch.setitem(config, 'outside_timeout', 0.3)
    sims.agent.script(UPDATE_DETAIL, Answer(json={'d': {'code': 0, 'data': ''}}, delay=0.6))

    assert api.post('/api/post_change_sale_order_state', data={'order_id': order.id}).json()['code'] == 200

    assert lines_of(env, order) == [('unconfirmed', True), ('wait', True)]
    with env() as e:
        assert e['sale.order.line'].search([('detail_state', '=', 'unconfirmed')]).sale_order_id.name == order.name
    api.post('/api/post_change_sale_order_state', data={'order_id': order.id})
    poll(api, order, user)
    assert placings(sims, order) == {products[0].id: 1, products[1].id: 1}


def test_lines_that_never_reached_the_agent_are_given_back_and_placed_by_the_next_poll(
    api, env, sims, monkeypatch, user, products, make_order
):
    order = make_order(user, is_paid=True, lines=[{'product_id': p.id, 'unit_price': p.unit_price} for p in products])
    agent_url = config['agent_url']
    monkeypatch.setitem(config, 'agent_url', 'http://127.0.0.1:9')
    assert api.post('/api/post_change_sale_order_state', data={'order_id': order.id}).json()['code'] == 200
    assert lines_of(env, order) == [('wait', False), ('wait', False)]

    monkeypatch.setitem(config, 'agent_url', agent_url)
    assert poll(api, order, user)['state'] == 'done'
    assert placings(sims, order) == {products[0].id: 1, products[1].id: 1}


@on_postgresql
def test_placers_at_once_place_each_line_once(server, env, sims, products, prepaid):
    text = json.dumps(sims.wechat_pay.payment_notification(prepaid.name))
    signed = {'data': text, 'headers': {'Content-Type': 'application/json', **sims.wechat_pay.signed_headers(text)}}
    start = threading.Barrier(6)
    calls = [('/api/wechat_pay_notify', signed)] * 2 + [
        ('/api/post_change_sale_order_state', {'data': {'order_id': prepaid.id}})] * 2 + [
        ('/api/post_pay_result', {'data': {'order_id': prepaid.id}})] * 2

    def send(call):
        path, options = call
        start.wait()
        return check_reply(requests.post(server.url + path, timeout=60, **options)).status_code

    with ThreadPoolExecutor(6) as pool:
        assert list(pool.map(send, calls)) == [200] * 6

    assert placings(sims, prepaid) == {products[0].id: 1, products[1].id: 1}
    assert lines_of(env, prepaid) == [('wait', True), ('wait', True)]


# -- the poll keeps what it learnt --------------------------------------------------------

@pytest.fixture
def placed_order(user, products, make_order):
    """A paid two-line order placed as u1 and u2, both with their pickup codes at the agent."""
    def make(sims):
        sims.agent.set_done_order('u1', placed('A1'))
        sims.agent.set_done_order('u2', placed('A2'))
        lines = [{'product_id': p.id, 'unit_price': p.unit_price, 'uuid': uuid} for p, uuid in zip(products, ['u1', 'u2'])]
        return make_order(user, state='paid', is_paid=True, lines=lines)
    return make


def notices(sims):
    return [message['data']['keyword3']['value'] for message in sims.wechat.messages]


def test_an_agent_failing_for_the_second_line_keeps_the_first_lines_code_and_sends_each_notice_once(
    api, env, sims, user, placed_order
):
    order = placed_order(sims)
    sims.agent.fail(DONE_ORDER, 502, match={'uuid': 'u2'})
    assert poll(api, order, user)['state'] == 'pick'
    assert lines_of(env, order)[0] == ('success', True)
    assert notices(sims) == ['[A1]']

    reply = poll(api, order, user)

    assert (reply['state'], [entry['pick_code'] for entry in reply['data']]) == ('done', ['A1', 'A2'])
    assert notices(sims) == ['[A1]', '[A2]']
    poll(api, order, user)
    assert notices(sims) == ['[A1]', '[A2]']


def test_a_crash_among_the_notices_keeps_every_code_and_never_sends_a_notice_twice(
    api, env, sims, clock, run_job, user, placed_order, crash_after
):
    order = placed_order(sims)
    crash_after(pick_notice, 'send_template')
    assert api.post('/api/post_pay_result', data={'token': user.token, 'order_id': order.id}).status_code == 500
    assert lines_of(env, order) == [('success', True), ('success', True)]
    assert notices(sims) == ['[A1]']

    reply = poll(api, order, user)

    assert (reply['state'], [entry['pick_code'] for entry in reply['data']]) == ('done', ['A1', 'A2'])
    assert notices(sims) == ['[A1]']
    assert [call.json()['uuid'] for call in sims.agent.calls_to(DONE_ORDER)] == ['u1', 'u2']
    # The notice left to send is the scheduler's; the one whose answer was lost is left to staff.
    clock.shift(datetime.timedelta(minutes=6))
    run_job('ir_cron_process_outside_calls')
    assert notices(sims) == ['[A1]', '[A2]']
    with env() as e:
        assert e['ruvo.outside.call'].search([('kind', '=', 'pick_notice')], order='id').mapped('state') == \
            ['exception', 'done']


def test_polls_at_once_send_each_notice_once(server, sims, user, placed_order):
    order = placed_order(sims)
    start = threading.Barrier(4)

    def poll_at_once(_):
        start.wait()
        reply = requests.post(server.url + '/api/post_pay_result', data={'token': user.token, 'order_id': order.id},
                              timeout=60)
        return check_reply(reply).json()['data']['state']

    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(poll_at_once, range(4))) == ['done'] * 4

    assert sorted(notices(sims)) == ['[A1]', '[A2]']


# -- one user per WeChat identity -------------------------------------------------------

@on_postgresql
def test_ten_first_sign_ins_of_one_openid_at_once_give_one_user_and_one_token(server, env, sims):
    codes = [sims.wechat.issue_code(openid='o-one-person', nickname='张三') for _ in range(10)]
    start = threading.Barrier(10)

    def sign_in(code):
        start.wait()
        return check_reply(requests.post(server.url + '/api/post_user_login', data={'code': code}, timeout=60)).json()

    with ThreadPoolExecutor(10) as pool:
        replies = list(pool.map(sign_in, codes))

    tokens = {reply['data']['token'] for reply in replies}
    with env() as e:
        users = e['ruvo.user'].search([('openid', '=', 'o-one-person')])
        assert (len(users), tokens) == (1, {users.token})
