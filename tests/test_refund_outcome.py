"""A refund's outcome is known before anything is freed: answers that say nothing sure leave it unknown, and
WeChat Pay's refund query settles it, for the customer's retry, for staff and for the scheduled run."""
import datetime
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from odoo import fields
from odoo.tools import config
from simulators import Answer
from simulators.wechat_pay import REFUNDS

TRANSACTION_ID = '4200000001202403015555555555'

FIRST_ANSWERS = {
    '500 signed': Answer(status=500, json={'code': 'SYSTEM_ERROR', 'message': '系统超时'}),
    '503 unsigned': Answer(status=503, body='<html>503 Service Temporarily Unavailable</html>',
                           content_type='text/html', headers={'Wechatpay-Signature': ''}),
    '429': Answer(status=429, json={'code': 'FREQUENCY_LIMITED', 'message': '频率超限'}),
    'time-out': Answer(json={}, delay=1.0),
}


@pytest.fixture
def paid_order(sims, user, make_order, monkeypatch):
    """The user's order of 30 yuan, paid through WeChat Pay, whose placing failed; WeChat Pay's refund notices come
    when a test sends them."""
    order = make_order(user, lines=[{'quantity': 2, 'unit_price': 15.0, 'detail_state': 'fail'}], state='paid',
                       is_paid=True, transaction_id=TRANSACTION_ID)
    sims.wechat_pay.add_transaction(order.name, 3000, transaction_id=TRANSACTION_ID)
    sims.wechat_pay.auto_notify = False
    monkeypatch.setitem(config, 'outside_timeout', 0.3)
    return order


def ask_refund(api, user, order):
    form = {'token': user.token, 'id': order.id, 'transaction_id': order.transaction_id, 'out_trade_no': order.name}
    return api.post('/api/wechat_jsapi_refund', data=form).json()


def refunds(env, order):
    with env() as e:
        record = e['sale.order'].browse(order.id)
        return [(refund.name, refund.state) for refund in record.refund_ids.sorted('id')], record.refundable_amount


def held(sims):
    """What WeChat Pay holds: refund number -> status."""
    return {number: refund.status for number, refund in sims.wechat_pay.refunds.items()}


def asked_for(sims):
    return [call.json()['out_refund_no'] for call in sims.wechat_pay.calls_to(REFUNDS)]


def unknown_refund(api, sims, env, user, order, first, made, status='PROCESSING'):
    """The customer's refund answered ``first``; WeChat Pay made it (with ``status``) or not. Its number."""
    sims.wechat_pay.script(REFUNDS, FIRST_ANSWERS[first])
    reply = ask_refund(api, user, order)
    assert reply['code'] == 400
    [(name, state)], left = refunds(env, order)
    assert (state, left) == ('unknown', 0.0)
    if made:
        sims.wechat_pay.make_refund(sims.wechat_pay.calls_to(REFUNDS)[-1].json())
        sims.wechat_pay.set_refund_status(name, status)
    return name


@pytest.mark.parametrize('first', FIRST_ANSWERS)
@pytest.mark.parametrize('made, status, state', [
    (False, None, 'draft'),
    (True, 'PROCESSING', 'draft'),
    (True, 'SUCCESS', 'done'),
    (True, 'ABNORMAL', 'abnormal'),
], ids=['not made', 'processing', 'refunded', 'abnormal'])
def test_the_customers_retry_asks_wechat_pay_and_refunds_once_under_the_same_number(
        api, sims, env, user, paid_order, first, made, status, state):
    name = unknown_refund(api, sims, env, user, paid_order, first, made, status)

    reply = ask_refund(api, user, paid_order)

    assert (reply['code'], reply['data']['out_refund_no']) == (200, name)
    assert held(sims) == {name: status or 'PROCESSING'}
    assert asked_for(sims) == [name] * (1 if made else 2)
    # whatever came of it, the amount stays taken: nothing is left to refund twice
    assert refunds(env, paid_order) == ([(name, state)], 0.0)


def test_a_refund_wechat_pay_closed_is_freed_and_the_retry_asks_anew(api, sims, env, user, paid_order):
    name = unknown_refund(api, sims, env, user, paid_order, '500 signed', made=True, status='CLOSED')

    reply = ask_refund(api, user, paid_order)

    recorded, left = refunds(env, paid_order)
    second = reply['data']['out_refund_no']
    assert (recorded, left) == ([(name, 'fail'), (second, 'draft')], 0.0) and second != name
    assert held(sims) == {name: 'CLOSED', second: 'PROCESSING'}


def test_a_retry_while_the_query_gets_no_answer_sends_nothing_and_keeps_the_refund_unknown(
        api, sims, env, user, paid_order):
    name = unknown_refund(api, sims, env, user, paid_order, 'time-out', made=False)
    sims.wechat_pay.fail(f'{REFUNDS}/{name}', 500)

    reply = ask_refund(api, user, paid_order)

    assert reply['code'] == 400
    assert asked_for(sims) == [name] and held(sims) == {}
    assert refunds(env, paid_order) == ([(name, 'unknown')], 0.0)


@pytest.mark.parametrize('asking_for, settled', [(0, False), (3, True)], ids=['another run asks', 'a run crashed'])
def test_a_retry_while_another_run_asks_answers_so_and_sends_nothing(api, sims, env, user, paid_order, asking_for,
                                                                    settled):
    name = unknown_refund(api, sims, env, user, paid_order, '429', made=False)
    with env() as e:
        e['sale.refund.order'].search([('name', '=', name)]).asking_since = (
            fields.Datetime.now() - datetime.timedelta(minutes=asking_for))

    reply = ask_refund(api, user, paid_order)

    if settled:
        assert reply['code'] == 200 and asked_for(sims) == [name, name]
    else:
        assert reply == {'code': 400, 'message': '退款结果确认中，请稍后再试', 'data': {'out_refund_no': name}}
        assert asked_for(sims) == [name] and queried(sims, [name]) == [0]


@pytest.mark.parametrize('answer, state, left', [
    (Answer(status=400, json={'code': 'INVALID_REQUEST', 'message': '申请退款金额超过订单可退金额'}), 'fail', 30.0),
    (Answer(status=404, json={'code': 'RESOURCE_NOT_EXISTS', 'message': '订单不存在'}), 'fail', 30.0),
    (Answer(status=400, json={'code': 'INVALID_REQUEST', 'message': 'x'}, headers={'Wechatpay-Signature': ''}),
     'unknown', 0.0),
], ids=['refused, signed', 'no such order, signed', 'refused, unsigned'])
def test_only_a_signed_refusal_frees_the_amount(api, sims, env, user, paid_order, answer, state, left):
    sims.wechat_pay.script(REFUNDS, answer)
    assert ask_refund(api, user, paid_order)['code'] == 400
    [(_name, recorded)], refundable = refunds(env, paid_order)
    assert (recorded, refundable) == (state, left)


# -- notifications: the hint; the query: the truth ------------------------------------------
def requested(api, sims, env, user, order):
    reply = ask_refund(api, user, order)
    assert reply['code'] == 200
    return reply['data']['out_refund_no']


def test_an_abnormal_refund_needs_staff_and_a_later_success_is_recorded(api, sims, env, user, paid_order):
    name = requested(api, sims, env, user, paid_order)

    assert sims.wechat_pay.refund_notify(name, 'ABNORMAL').acknowledged
    assert refunds(env, paid_order) == ([(name, 'abnormal')], 0.0)
    assert ask_refund(api, user, paid_order)['code'] == 400

    assert sims.wechat_pay.refund_notify(name, 'SUCCESS').acknowledged
    assert refunds(env, paid_order) == ([(name, 'done')], 0.0)
    assert asked_for(sims) == [name]


def test_a_closed_refund_is_freed_once(api, sims, env, user, paid_order):
    name = requested(api, sims, env, user, paid_order)
    for _ in range(2):
        assert sims.wechat_pay.refund_notify(name, 'CLOSED').acknowledged
    assert refunds(env, paid_order) == ([(name, 'fail')], 30.0)


def test_a_notification_the_query_contradicts_records_what_the_query_says(api, sims, env, user, paid_order):
    name = requested(api, sims, env, user, paid_order)
    # a genuine CLOSED notice, but WeChat Pay has made the refund since
    body = sims.wechat_pay.notification_for(
        sims.wechat_pay.refunds[name].resource(sims.wechat_pay.mchid, 'CLOSED'),
        event_type='REFUND.CLOSED', summary='退款关闭', original_type='refund')
    sims.wechat_pay.set_refund_status(name, 'SUCCESS')

    assert api.post_notification('/api/wechat_refund_notify', body, sims.wechat_pay).json() == {'code': 'SUCCESS'}
    assert refunds(env, paid_order) == ([(name, 'done')], 0.0)


def test_a_notification_whose_query_gets_no_answer_is_refused_for_redelivery(api, sims, env, user, paid_order):
    name = requested(api, sims, env, user, paid_order)
    sims.wechat_pay.fail(f'{REFUNDS}/{name}', 500)

    delivery = sims.wechat_pay.refund_notify(name, 'CLOSED')

    assert [status for status, _text in delivery.attempts] == [500, 200]
    assert refunds(env, paid_order) == ([(name, 'fail')], 30.0)


# -- the scheduled run and staff -------------------------------------------------------------
def asked_minutes_ago(env, names, minutes=3):
    """As if the refunds were last asked about ``minutes`` ago, by runs that are over (or crashed)."""
    with env() as e:
        e['sale.refund.order'].search([('name', 'in', names)]).write(
            {'checked_at': fields.Datetime.now() - datetime.timedelta(minutes=minutes), 'asking_since': False})


@pytest.fixture
def unknown_refunds(api, sims, env, make_order, user, monkeypatch):
    """Three orders with a refund of unknown outcome, asked for three minutes ago: WeChat Pay made the second."""
    monkeypatch.setitem(config, 'outside_timeout', 0.3)
    sims.wechat_pay.auto_notify = False
    names = []
    for index in range(3):
        order = make_order(user, lines=[{'quantity': 1, 'unit_price': 10.0, 'detail_state': 'fail'}], state='paid',
                           is_paid=True, transaction_id=f'{TRANSACTION_ID[:-1]}{index}')
        sims.wechat_pay.add_transaction(order.name, 1000, transaction_id=order.transaction_id)
        names.append(unknown_refund(api, sims, env, user, order, '500 signed', made=index == 1))
    asked_minutes_ago(env, names)
    return names


def states(env, names):
    with env() as e:
        return [e['sale.refund.order'].search([('name', '=', name)]).state for name in names]


def queried(sims, names):
    return [len(sims.wechat_pay.calls_to(f'{REFUNDS}/{name}')) for name in names]


@pytest.mark.parametrize('limit, settled, asked_again', [(1, 1, [0]), (2, 2, [0]), (10, 3, [0, 2])])
def test_the_scheduled_run_settles_at_most_its_limit_oldest_first(env, sims, unknown_refunds, limit, settled,
                                                                  asked_again):
    asked_minutes_ago(env, unknown_refunds[:1], minutes=4)
    with env() as e:
        assert e['sale.refund.order']._cron_settle_refunds(limit) == settled
    assert queried(sims, unknown_refunds) == [1] * settled + [0] * (3 - settled)
    assert states(env, unknown_refunds) == ['draft'] * settled + ['unknown'] * (3 - settled)
    assert asked_for(sims) == unknown_refunds + [unknown_refunds[index] for index in asked_again]


def test_the_scheduled_run_leaves_refunds_asked_about_lately(env, sims, unknown_refunds):
    with env() as e:
        assert e['sale.refund.order']._cron_settle_refunds(10) == 3
        assert e['sale.refund.order']._cron_settle_refunds(10) == 0
    asked_minutes_ago(env, unknown_refunds)
    sims.wechat_pay.set_refund_status(unknown_refunds[1], 'SUCCESS')
    with env() as e:
        # requested and still without a notification: asked about again
        assert e['sale.refund.order']._cron_settle_refunds(10) == 3
    assert states(env, unknown_refunds) == ['draft', 'done', 'draft']


def test_two_scheduled_runs_at_once_ask_about_each_refund_once(env, sims, unknown_refunds):
    start = threading.Barrier(2)

    def run(_):
        with env() as e:
            start.wait()
            return e['sale.refund.order']._cron_settle_refunds(10)

    with ThreadPoolExecutor(2) as pool:
        settled = sum(pool.map(run, range(2)))
    assert settled <= 3 and max(queried(sims, unknown_refunds)) == 1
    # what a run could not record for the other's writes, the next run does
    asked_minutes_ago(env, unknown_refunds)
    with env() as e:
        e['sale.refund.order']._cron_settle_refunds(10)
    assert states(env, unknown_refunds) == ['draft'] * 3
    assert sorted(asked_for(sims)) == sorted(unknown_refunds + [unknown_refunds[0], unknown_refunds[2]])


def test_staff_settle_a_refund_in_the_back_office_and_by_the_command(env, sims, ruvo, unknown_refunds):
    first, made, last = unknown_refunds
    with env() as e:
        assert e['sale.refund.order'].search([('name', '=', first)]).action_settle() is True
    done = ruvo('settle-refund', made)
    assert (done.returncode, done.stderr) == (0, '')
    assert done.stdout.startswith(f'refund {made} of order ') and done.stdout.endswith(': 10.00 yuan, Requested\n')
    assert states(env, unknown_refunds) == ['draft', 'draft', 'unknown']
    assert asked_for(sims) == [first, made, last, first]
