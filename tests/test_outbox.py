"""The outbox: each outside call's states through the partners' faults, and what the scheduler makes of them.

A call is sent by the request that records it; what fails is sent again, settled or left to staff
by the scheduler's job (``ir_cron_process_outside_calls``), run here after the clock moved on.
"""
import datetime
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from odoo.addons.ruvo_api.helpers import effects, placing
from odoo.tools import config
from simulators.agent import AUTO_ORDER, DONE_ORDER, UPDATE_DETAIL, asmx, placed
from simulators.frame import Answer
from tests.support.database import chosen_kind

TEMPLATE_SEND = '/cgi-bin/message/template/send'
MINUTE = datetime.timedelta(minutes=1)
on_postgresql = pytest.mark.skipif(chosen_kind() != 'postgresql', reason='concurrent writers need PostgreSQL')


class WorkerKilled(Exception):
    """Stands for the end of a worker process at the point it is raised."""


@pytest.fixture
def burger(make_product):
    return make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)


@pytest.fixture
def paid(user, burger, make_order):
    """A one-line order WeChat Pay paid, not placed yet."""
    return make_order(user, is_paid=True, lines=[{'product_id': burger.id, 'unit_price': burger.unit_price}])


def place(api, order):
    assert api.post('/api/post_change_sale_order_state', data={'order_id': order.id}).json()['code'] == 200


def calls(env, kind):
    """(state, attempts) of each call of ``kind``, oldest first."""
    with env() as e:
        return [(call.state, call.attempts) for call in e['ruvo.outside.call'].search([('kind', '=', kind)], order='id')]


def the_line(env, order):
    with env() as e:
        line = e['sale.order'].browse(order.id).line_ids
        return line.detail_state, line.uuid


def held_with_detail(sims, order):
    """The agent's orders for ``order`` that got their detail: the meals it will make."""
    return [auto for auto in sims.agent.orders.values()
            if auto.body['orderno'] == order.name and auto.orderdetail is not None]


def later(clock, run_job, minutes=2):
    clock.shift(minutes * MINUTE)
    run_job('ir_cron_process_outside_calls')


def time_out(monkeypatch, answer):
    monkeypatch.setitem(config, 'outside_timeout', 0.3)
    return Answer(json=answer, delay=0.6)


# -- the registration -----------------------------------------------------------------------

@pytest.mark.parametrize('fault, state, line_state', [
    pytest.param('closed port', 'retry', 'wait', id='never reached'),
    pytest.param(502, 'retry', 'wait', id='5xx'),
    pytest.param('late', 'retry', 'wait', id='time-out'),
    pytest.param({'code': -1, 'msg': '下单失败'}, 'refused', 'fail', id='refusal'),
])
def test_a_registration_that_may_not_have_happened_is_registered_again_and_the_line_placed_once(
    api, env, sims, clock, run_job, monkeypatch, paid, fault, state, line_state
):
    agent_url = config['agent_url']
    if fault == 'closed port':
        monkeypatch.setitem(config, 'agent_url', 'http://127.0.0.1:9')
    elif fault == 502:
        sims.agent.fail(AUTO_ORDER, 502)
    elif fault == 'late':
        sims.agent.script(AUTO_ORDER, time_out(monkeypatch, {'url': 'https://agent/order/lost'}))
    else:
        sims.agent.script(AUTO_ORDER, fault)
    place(api, paid)
    assert calls(env, 'agent_order') == [(state, 1)]
    assert the_line(env, paid) == (line_state, False)

    monkeypatch.setitem(config, 'agent_url', agent_url)
    monkeypatch.setitem(config, 'outside_timeout', 10)
    later(clock, run_job)

    if state == 'retry':
        # a registration carries no store: the agent makes a meal only from the one that got its detail
        assert calls(env, 'agent_order') == [('done', 2)]
        assert calls(env, 'agent_detail') == [('done', 1)]
        [meal] = held_with_detail(sims, paid)
        assert the_line(env, paid) == ('wait', meal.uuid)
    else:
        assert calls(env, 'agent_order') == [('refused', 1)]
        assert len(sims.agent.calls_to(AUTO_ORDER)) == 1


def test_a_registration_refused_every_time_fails_the_line_after_its_attempts(
    api, env, sims, clock, run_job, paid
):
    sims.agent.fail(AUTO_ORDER, 503, times=effects.CallKind.attempts)
    place(api, paid)
    for _attempt in range(effects.CallKind.attempts):
        later(clock, run_job, minutes=effects.CallKind.attempts)
    assert calls(env, 'agent_order') == [('refused', effects.CallKind.attempts)]
    assert the_line(env, paid) == ('fail', False)


# -- the detail -----------------------------------------------------------------------------

ATTEMPTS = effects.CallKind.attempts


@pytest.mark.parametrize('fault, times, taken, state, settled, sent, line_state', [
    pytest.param('closed port', 1, False, 'retry', 'done', 2, 'wait', id='never reached: sent again'),
    pytest.param('late', 1, True, 'unknown', 'done', 1, 'wait', id='time-out, taken: the agent answers for it'),
    pytest.param(502, 1, False, 'unknown', 'done', 2, 'wait', id='5xx, not taken: sent again under its uuid'),
    pytest.param(502, ATTEMPTS, False, 'unknown', 'exception', ATTEMPTS, 'unconfirmed',
                 id='5xx every time: staff after its attempts'),
    pytest.param(asmx(1), 1, False, 'refused', 'refused', 1, 'fail', id='refusal'),
])
def test_a_detail_of_unknown_outcome_is_settled_by_asking_the_agent_for_its_uuid_then_sent_again(
    api, env, sims, clock, run_job, monkeypatch, paid, fault, times, taken, state, settled, sent, line_state
):
    auto_order_url = config['auto_order_url']
    if fault == 'closed port':
        monkeypatch.setitem(config, 'auto_order_url', 'http://127.0.0.1:9')
    elif fault == 'late':
        sims.agent.script(UPDATE_DETAIL, time_out(monkeypatch, {'d': {'code': 0, 'data': ''}}))
    elif fault == 502:
        sims.agent.fail(UPDATE_DETAIL, 502, times=times)
    else:
        sims.agent.script(UPDATE_DETAIL, fault)
    place(api, paid)
    detail_state, uuid = the_line(env, paid)
    assert (calls(env, 'agent_detail'), detail_state, bool(uuid)) == ([(state, 1)], 'unconfirmed' if state != 'refused'
                                                                       else 'fail', True)
    if taken:
        sims.agent.set_done_order(uuid, placed('A7'))
    monkeypatch.setitem(config, 'auto_order_url', auto_order_url)
    monkeypatch.setitem(config, 'outside_timeout', 10)

    for _run in range(2 * ATTEMPTS):
        later(clock, run_job)

    assert calls(env, 'agent_detail') == [(settled, sent)]
    assert the_line(env, paid) == (line_state, uuid)
    assert len(sims.agent.calls_to(AUTO_ORDER)) == 1
    # every detail updates the one order the registration made: one meal at most (a scripted answer,
    # the time-out's, is no meal of the simulator's)
    reached = 1 if fault == 'closed port' else sent
    assert [call.json()['uuid'] for call in sims.agent.calls_to(UPDATE_DETAIL)] == [uuid] * reached
    assert len(held_with_detail(sims, paid)) == (line_state == 'wait' and not taken)
    asked = [call.json()['uuid'] for call in sims.agent.calls_to(DONE_ORDER)]
    assert set(asked) == ({uuid} if state == 'unknown' else set())


def test_a_detail_the_agent_has_not_answered_for_is_not_sent_again_within_its_window(
    api, env, sims, clock, run_job, paid
):
    sims.agent.fail(UPDATE_DETAIL, 502)
    place(api, paid)
    clock.shift(datetime.timedelta(seconds=placing.DETAIL_RESEND_SECONDS - 5))
    run_job('ir_cron_process_outside_calls')
    assert calls(env, 'agent_detail') == [('unknown', 1)]
    assert len(sims.agent.calls_to(UPDATE_DETAIL)) == 1
    with env() as e:
        [detail] = e['ruvo.outside.call'].search([('kind', '=', 'agent_detail')])
        job = e.ref(effects.SCHEDULER_JOB)
        # the scheduler is asked to run when it falls due, not at its next minute
        again = detail.sent_at + datetime.timedelta(seconds=placing.DETAIL_RESEND_SECONDS)
        assert again in e['ir.cron.trigger'].search([('cron_id', '=', job.id)]).mapped('call_at')


# -- the pickup notice ----------------------------------------------------------------------

@pytest.fixture
def coded(user, burger, make_order, sims):
    """A paid order whose one line the agent placed as u1, with its code A1."""
    sims.agent.set_done_order('u1', placed('A1'))
    return make_order(user, state='paid', is_paid=True,
                      lines=[{'product_id': burger.id, 'unit_price': burger.unit_price, 'uuid': 'u1'}])


def poll(api, order, user):
    reply = api.post('/api/post_pay_result', data={'token': user.token, 'order_id': order.id})
    assert reply.status_code == 200
    return reply.json()['data']


@pytest.mark.parametrize('fault, state, settled, sent', [
    pytest.param(('/cgi-bin/token', 500), 'retry', 'done', 1, id='no token'),
    pytest.param((TEMPLATE_SEND, {'errcode': 45009, 'errmsg': 'reach max api daily quota limit'}), 'retry', 'done', 2,
                 id='refused by its errcode'),
    pytest.param((TEMPLATE_SEND, 503), 'retry', 'done', 2, id='5xx'),
    pytest.param((TEMPLATE_SEND, 'late'), 'exception', 'exception', 1, id='time-out: staff, never sent twice'),
])
def test_a_notice_not_sent_is_sent_again_and_one_whose_answer_was_lost_is_left_to_staff(
    api, env, sims, clock, run_job, monkeypatch, user, coded, fault, state, settled, sent
):
    path, answer = fault
    if answer == 'late':
        sims.wechat.script(path, time_out(monkeypatch, {'errcode': 0, 'errmsg': 'ok'}))
    elif isinstance(answer, int):
        # the poll asks for a token before its notices, and the notice again
        sims.wechat.fail(path, answer, times=2 if path == '/cgi-bin/token' else 1)
    else:
        sims.wechat.script(path, answer)
    assert poll(api, coded, user)['state'] == 'done'
    assert calls(env, 'pick_notice') == [(state, 1)]

    monkeypatch.setitem(config, 'outside_timeout', 10)
    later(clock, run_job)
    later(clock, run_job)

    assert [call[0] for call in calls(env, 'pick_notice')] == [settled]
    assert len(sims.wechat.calls_to(TEMPLATE_SEND)) == sent
    assert [message['data']['keyword3']['value'] for message in sims.wechat.messages] == \
        (['[A1]'] if settled == 'done' else [])


# -- a sender killed between the claim and the call -----------------------------------------

@pytest.mark.parametrize('kind, after, line_state', [
    pytest.param('agent_order', 'done', 'wait', id='registration: registered again'),
    pytest.param('agent_detail', 'done', 'wait', id='detail: asked about, then sent again'),
])
def test_a_placing_whose_sender_was_killed_after_its_claim_is_taken_over_by_the_scheduler(
    api, env, sims, clock, run_job, monkeypatch, paid, kind, after, line_state
):
    real = effects.KINDS[kind].send

    def killed(call):
        monkeypatch.setattr(effects.KINDS[kind], 'send', real)
        raise WorkerKilled()
    monkeypatch.setattr(effects.KINDS[kind], 'send', killed)
    assert api.post('/api/post_change_sale_order_state', data={'order_id': paid.id}).status_code == 500
    assert calls(env, kind) == [('sending', 1)]

    clock.shift(datetime.timedelta(seconds=20))
    run_job('ir_cron_process_outside_calls')
    assert calls(env, kind) == [('sending', 1)]  # it may still be under way
    for _run in range(3):
        later(clock, run_job, minutes=6)

    assert [call[0] for call in calls(env, kind)] == [after]
    assert the_line(env, paid)[0] == line_state
    assert len(held_with_detail(sims, paid)) == (1 if after == 'done' else 0)


def test_a_notice_whose_sender_was_killed_after_its_claim_is_left_to_staff_and_staff_may_send_it(
    api, env, sims, clock, run_job, monkeypatch, user, coded
):
    real = effects.KINDS['pick_notice'].send

    def killed(call):
        raise WorkerKilled()
    monkeypatch.setattr(effects.KINDS['pick_notice'], 'send', killed)
    assert api.post('/api/post_pay_result', data={'token': user.token, 'order_id': coded.id}).status_code == 500
    monkeypatch.setattr(effects.KINDS['pick_notice'], 'send', real)
    later(clock, run_job, minutes=6)
    assert calls(env, 'pick_notice') == [('exception', 1)]
    assert sims.wechat.calls_to(TEMPLATE_SEND) == []

    with env() as e:
        notice = e['ruvo.outside.call'].search([('kind', '=', 'pick_notice')])
        with pytest.raises(Exception, match='note'):
            notice.action_mark_settled()
        notice.action_send_again()
    later(clock, run_job)
    assert calls(env, 'pick_notice') == [('done', 1)]
    assert len(sims.wechat.messages) == 1


# -- two schedulers at once -----------------------------------------------------------------

@on_postgresql
def test_two_schedulers_at_once_send_each_call_once(api, env, sims, clock, monkeypatch, user, burger, make_order):
    agent_url = config['agent_url']
    monkeypatch.setitem(config, 'agent_url', 'http://127.0.0.1:9')
    orders = [make_order(user, is_paid=True, lines=[{'product_id': burger.id, 'unit_price': 1.0}]) for _ in range(4)]
    for order in orders:
        place(api, order)
    monkeypatch.setitem(config, 'agent_url', agent_url)
    clock.shift(2 * MINUTE)
    start = threading.Barrier(2)

    def scheduler(_):
        start.wait()
        with env() as e:
            e['ruvo.outside.call']._cron_process()
    with ThreadPoolExecutor(2) as pool:
        list(pool.map(scheduler, range(2)))

    assert len(sims.agent.calls_to(AUTO_ORDER)) == len(orders)
    assert [len(held_with_detail(sims, order)) for order in orders] == [1] * len(orders)
