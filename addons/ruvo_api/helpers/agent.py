"""Placing an order's lines with the ordering agent's automatic ordering.

Each line is one automatic order: ``ruvoautoorder.aspx`` on the agent host
hands out an order address whose last path element is its uuid, then
``Core.asmx/RUVO_Auto_UpdateOrderDetail`` on the automatic-order host takes
the line's dish choice and the order's store details under that uuid.

A line is placed at most once: it is claimed ("unconfirmed", committed) before
its first call, its uuid is committed as soon as the agent gives one, and it
becomes "wait" (committed) once the agent took its details. A refused line
fails. A line whose call may have reached the agent but got no answer stays
"unconfirmed" for staff to settle: nothing sends it again. A line whose first
call surely never reached the agent is given back unsent, for a later request
(the next poll) to place.
"""
import hashlib
import json
import time
from datetime import datetime

from . import outside as requests
from .api_log import create_api_log
from .effects import change_state, commit
from .fulfilment import order_fail_push
from .local_time import LOCAL_TIME
from .settings import setting

TAKE_AWAY, EAT_IN = 1, 2


class AgentRefusal(Exception):
    """The agent did not take one line's automatic order."""


class NoAnswer(Exception):
    """A call that may have reached the agent got no answer."""


class NotSent(Exception):
    """A call that surely never reached the agent (no connection, or no time left to try)."""


def agent_headers():
    """The signed headers of ``ruvoautoorder.aspx``: ``token``, ``ts`` and ``sn``."""
    ts = str(int(time.time()))
    account = setting('agent_account')
    signed = '#'.join([account, ts, setting('agent_secret'), setting('agent_constant'), account])
    return {'token': hashlib.md5(signed.encode('utf-8')).hexdigest(), 'ts': ts, 'sn': '1'}


def agent_time():
    """The current time as the agent reads it: Asia/Shanghai, "%Y-%m-%d %H:%M:%S"."""
    return datetime.now(LOCAL_TIME).strftime('%Y-%m-%d %H:%M:%S')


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


def agent_answer(title, response, env):
    """The decoded answer of one agent call, logged as the agent gave it."""
    create_api_log(log_title=title, log_role='卡券', log=response, env=env)
    response.raise_for_status()
    return response.json()


def agent_call(env, title, url, body, **options):
    """The decoded answer of one agent call; ``NoAnswer`` when it may have reached the agent unanswered."""
    try:
        response = requests.post(url, json=body, timeout=setting('outside_timeout'), **options)
    except requests.RequestException as error:
        create_api_log(log_title=title, log_role='卡券', log=error, env=env)
        if requests.never_reached(error):
            raise NotSent() from error
        raise NoAnswer() from error
    try:
        return agent_answer(title, response, env)
    except (requests.exceptions.HTTPError, ValueError) as error:
        raise AgentRefusal() from error


def agent_reason(answer):
    """The reason a refusing answer of the agent gives (``msg``, or the text of an ASP.NET ``d``), or False."""
    if not isinstance(answer, dict):
        return False
    asmx = answer.get('d')
    return (asmx.get('data') if isinstance(asmx, dict) else answer.get('msg')) or False


def place_line(line, detail):
    """Places one claimed line; its new state: "wait" (placed, or given back unsent), "fail" (refused)
    or "unconfirmed" (no answer)."""
    env = line.env
    product = line.product_id
    body = {
        'userid': int(setting('agent_account')),
        'productid': product.id,
        'num': 1,
        'price': round(line.unit_price * 100),
        'orderno': line.sale_order_id.name,
        'sku': product.name,
        'skuid': product.link_id or '',
        'indate': agent_time(),
    }
    choice = [{'id': 0, 'data': [1], 'ismutil': 1 if product.is_multiple else 0, 'couponidx': 0}]
    try:
        placed = agent_call(env, '卡券后台自动下单', setting('agent_url') + '/ruvoautoorder.aspx', body,
                            headers=agent_headers())
        uuid = placed.get('url', '').split('/')[-1]
        if not uuid:
            raise AgentRefusal(agent_reason(placed))
        # The agent holds an order under this uuid from now on: it is never forgotten here.
        line.uuid = uuid
        commit(env)
        accepted = agent_call(env, '卡券后台提交订单明细',
                              setting('auto_order_url') + '/Core.asmx/RUVO_Auto_UpdateOrderDetail',
                              {'mutildata': json.dumps(choice), 'orderdetail': json.dumps(detail), 'uuid': uuid})
        if accepted['d']['code'] != 0:
            raise AgentRefusal(agent_reason(accepted))
    except NoAnswer:
        return 'unconfirmed'
    except NotSent:
        if line.uuid:
            return 'fail'
        # Nothing reached the agent: the line is given back, for a later request to place.
    except AgentRefusal as refusal:
        # the agent's reason, for staff on the line's form
        line.result = refusal.args[0] if refusal.args else False
        return 'fail'
    except (KeyError, TypeError, AttributeError):
        return 'fail'
    line.detail_state = 'wait'
    commit(env)
    return 'wait'


def create_ruvo_order(sale_order_id):
    """Places each never-sent line of the order ``sale_order_id`` with the agent; returns the refused lines.

    Only lines still "wait" without a uuid are sent, each by the one request
    that claims it, so a retry, a resent notification or a second request never
    sends a line again. A refused line fails (``order_fail_push``).
    """
    order = sale_order_id
    detail = order_detail(order)
    refused = order.line_ids.browse()
    for line in order.line_ids:
        if line.detail_state != 'wait' or line.uuid or not change_state(line, 'detail_state', 'wait', 'unconfirmed'):
            continue
        commit(order.env)
        if place_line(line, detail) == 'fail':
            order_fail_push(rec=line, sale_order_id=order)
            commit(order.env)
            refused |= line
    return refused
