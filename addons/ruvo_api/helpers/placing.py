"""Placing an order's lines with the ordering agent's automatic ordering.

Each line is one automatic order in two outside calls (``helpers.effects``): the
registration, ``ruvoautoorder.aspx`` on the agent host, hands out an order address
whose last path element is its uuid; the detail, ``Core.asmx/RUVO_Auto_UpdateOrderDetail``
on the automatic-order host, gives the line's dish choice and the order's store
details under that uuid.

A line is claimed ("unconfirmed", committed) before its registration is sent. A
registration carries no store and no pickup method: those come only with the
detail, so the agent cannot make a meal from a registration alone, and one whose
answer was lost is sent again (a new uuid; the old one stays an empty
registration). A detail whose answer was lost may have been taken: it is settled
by asking ``RUVO_Auto_GetDoneOrder`` for its uuid, which answers code 0 only for an
order whose detail the agent has; one still without an answer is sent again (see
``AgentDetail``), and what stays unknown after the last attempt is left to staff,
the line "unconfirmed". A refused line fails.
"""
import json

from . import outside as requests
from .agent.results import done_order, order_fail_push
from .agent.signing import agent_headers, agent_time
from .api_log import create_api_log
from .effects import (DONE, REFUSED, RETRY, UNKNOWN, CallKind, Outcome, call_kind, change_state, commit,
                      record_call, send_call)
from .settings import setting

TAKE_AWAY, EAT_IN = 1, 2


# The agent answers for a uuid within seconds of its detail: a detail it has not answered for this
# long after it was sent is taken as not received, and one that stays so after the last attempt is
# asked about this many minutes more, then left to staff.
DETAIL_RESEND_SECONDS = 30
DETAIL_SETTLE_MINUTES = 2


def order_detail(order):
    """The ``orderdetail`` object shared by every line of ``order``."""
    return {
        'storename': order.store_name,
        'storeaddr': order.store_address,
        'storetel': order.store_phone,
        'storecode': order.store_code,
        'pickupmethod': TAKE_AWAY if order.type == '1' else EAT_IN,
        'ordermono': order.remark or '',
        'booking': '',
    }


def agent_call(env, title, url, body, **options):
    """One agent call: an ``Outcome`` whose answer is the decoded answer when it came with HTTP 200.

    A call that surely never reached the agent is to send again; a time-out or a server
    error may have been carried out; any other answer is a refusal.
    """
    try:
        response = requests.post(url, json=body, timeout=setting('outside_timeout'), **options)
    except requests.RequestException as error:
        create_api_log(log_title=title, log_role='卡券', log=error, env=env)
        return Outcome(RETRY if requests.never_reached(error) else UNKNOWN, f'{type(error).__name__}: {error}')
    return agent_answer(title, response, env)


def agent_answer(title, response, env):
    """What the agent's answer ``response`` says, logged as the agent gave it."""
    create_api_log(log_title=title, log_role='卡券', log=response, env=env)
    if response.status_code >= 500:
        return Outcome(UNKNOWN, f'{response.status_code} {response.text}')
    try:
        answer = response.json()
    except ValueError:
        return Outcome(REFUSED, f'{response.status_code} {response.text}')
    return Outcome(DONE if response.ok else REFUSED, answer)


def agent_reason(answer):
    """The reason the agent gave for a refusal, for staff on the line's form: the ``msg`` of its answer,
    or the text of its ASP.NET ``d``; False for an answer that gives none (``answer``: the call's record of it)."""
    try:
        decoded = json.loads(answer or '')
    except ValueError:
        return False
    if not isinstance(decoded, dict):
        return False
    asmx = decoded.get('d')
    return (asmx.get('data') if isinstance(asmx, dict) else decoded.get('msg')) or False


def line_payload(line):
    """The registration's body for ``line`` (its ``indate`` is set when it is sent)."""
    product = line.product_id
    return {
        'userid': int(setting('agent_account')),
        'productid': product.id,
        'num': 1,
        'price': round(line.unit_price * 100),
        'orderno': line.sale_order_id.name,
        'sku': product.name,
        'skuid': product.link_id or '',
    }


@call_kind
class AgentRegistration(CallKind):
    """``ruvoautoorder.aspx``: the line's automatic order and its uuid."""

    name, label = 'agent_order', 'Agent: register the line'
    # without a store it makes no meal: registering again is safe
    resend_unknown = True

    def claim(self, call):
        line = call.line_id
        return not line.uuid and (line.detail_state == 'unconfirmed'
                                  or change_state(line, 'detail_state', 'wait', 'unconfirmed'))

    def send(self, call):
        body = {**json.loads(call.payload), 'indate': agent_time()}
        outcome = agent_call(call.env, '卡券后台自动下单', setting('agent_url') + '/ruvoautoorder.aspx', body,
                             headers=agent_headers())
        uuid = outcome.answer.get('url', '').split('/')[-1] if isinstance(outcome.answer, dict) else None
        if outcome.state == DONE and not (isinstance(uuid, str) and uuid):
            return Outcome(REFUSED, outcome.answer)
        return outcome

    def done(self, call, answer):
        line = call.line_id
        # The agent holds an order under this uuid from now on: it is never forgotten here.
        line.uuid = answer['url'].split('/')[-1]
        order = line.sale_order_id
        choice = [{'id': 0, 'data': [1], 'ismutil': 1 if line.product_id.is_multiple else 0, 'couponidx': 0}]
        return record_call(call.env, 'agent_detail', {
            'mutildata': json.dumps(choice), 'orderdetail': json.dumps(order_detail(order)), 'uuid': line.uuid,
        }, key=f'agent_detail:{line.uuid}', line_id=line.id, sale_order_id=order.id)

    def release(self, call):
        # Nothing of it reached the agent as a meal: the line waits to be placed, by whoever comes first.
        change_state(call.line_id, 'detail_state', 'unconfirmed', 'wait')

    def refused(self, call):
        call.line_id.result = agent_reason(call.answer)
        order_fail_push(rec=call.line_id, sale_order_id=call.sale_order_id)


@call_kind
class AgentDetail(CallKind):
    """``RUVO_Auto_UpdateOrderDetail``: the dish and the store of a registered line.

    A detail updates the one automatic order its uuid names, which the registration made: sent
    twice, it is still one meal. So one of unknown outcome is asked about first, and sent again
    under the same uuid when the agent still has no answer for it ``DETAIL_RESEND_SECONDS`` after
    it went out.
    """

    name, label = 'agent_detail', 'Agent: the line\'s detail'
    resend_after = DETAIL_RESEND_SECONDS
    settle_minutes = DETAIL_SETTLE_MINUTES

    def claim(self, call):
        line = call.line_id
        return line.detail_state == 'unconfirmed' and line.uuid == json.loads(call.payload)['uuid']

    def send(self, call):
        outcome = agent_call(call.env, '卡券后台提交订单明细',
                             setting('auto_order_url') + '/Core.asmx/RUVO_Auto_UpdateOrderDetail',
                             json.loads(call.payload))
        if outcome.state != DONE:
            return outcome
        code = outcome.answer.get('d', {}).get('code') if isinstance(outcome.answer, dict) else None
        return Outcome(DONE if code == 0 else REFUSED, outcome.answer)

    def settle(self, call):
        # The agent answers for a uuid only once it has its detail.
        done = done_order(json.loads(call.payload)['uuid'], call.env)
        return None if done is None else Outcome(DONE, done[0])

    def done(self, call, answer):
        change_state(call.line_id, 'detail_state', 'unconfirmed', 'wait')

    def refused(self, call):
        if call.line_id.detail_state == 'unconfirmed':
            call.line_id.result = agent_reason(call.answer)
            order_fail_push(rec=call.line_id, sale_order_id=call.sale_order_id)


def place_line(line):
    """Claims ``line`` and sends its registration (a new call, or the one to send again), and then its detail."""
    if not change_state(line, 'detail_state', 'wait', 'unconfirmed'):
        return
    calls = line.env['ruvo.outside.call'].sudo()
    registration = calls.search([('line_id', '=', line.id), ('kind', '=', 'agent_order'),
                                 ('state', 'in', ('outgoing', 'retry'))], limit=1) \
        or record_call(line.env, 'agent_order', line_payload(line), line_id=line.id,
                       sale_order_id=line.sale_order_id.id)
    commit(line.env)
    send_call(registration)


def create_ruvo_order(sale_order_id):
    """Places each never-sent line of the order ``sale_order_id`` with the agent; returns the refused lines.

    Only lines still "wait" without a uuid are sent, each by the one request that
    claims it, so a retry, a resent notification or a second request never sends a
    line again. A refused line fails (``order_fail_push``).
    """
    order = sale_order_id
    for line in order.line_ids:
        if line.detail_state == 'wait' and not line.uuid:
            place_line(line)
    return order.line_ids.filtered(lambda line: line.detail_state == 'fail')
