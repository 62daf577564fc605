"""Placing an order's lines with the ordering agent's automatic ordering.

Each line is one automatic order: ``ruvoautoorder.aspx`` on the agent host
hands out an order address whose last path element is its uuid, then
``Core.asmx/RUVO_Auto_UpdateOrderDetail`` on the automatic-order host takes
the line's dish choice and the order's store details under that uuid.
"""
import hashlib
import json
import time
from datetime import datetime

import pytz

from odoo.exceptions import UserError

from . import outside as requests
from .api_log import create_api_log
from .settings import setting

LOCAL_TIME = pytz.timezone('Asia/Shanghai')
TAKE_AWAY, EAT_IN = 1, 2


class AgentRefusal(Exception):
    """The agent did not take one line's automatic order."""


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


def agent_answer(title, response):
    """The decoded answer of one agent call, logged as the agent gave it."""
    create_api_log(log_title=title, log_role='卡券', log=response)
    response.raise_for_status()
    return response.json()


def place_line(line, detail):
    """Places one line and returns its uuid; raises ``AgentRefusal`` when the agent refuses it."""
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
    timeout = setting('outside_timeout')
    try:
        placed = agent_answer('卡券后台自动下单', requests.post(
            setting('agent_url') + '/ruvoautoorder.aspx', json=body, headers=agent_headers(), timeout=timeout))
        uuid = placed['url'].split('/')[-1]
        if not uuid:
            raise AgentRefusal(line.id)
        accepted = agent_answer('卡券后台提交订单明细', requests.post(
            setting('auto_order_url') + '/Core.asmx/RUVO_Auto_UpdateOrderDetail',
            json={'mutildata': json.dumps(choice), 'orderdetail': json.dumps(detail), 'uuid': uuid},
            timeout=timeout,
        ))
        refused = accepted['d']['code'] != 0
    except (requests.RequestException, ValueError, KeyError, TypeError) as error:
        create_api_log(log_title='卡券后台自动下单', log_role='卡券', log=error)
        raise AgentRefusal(line.id) from error
    if refused:
        raise AgentRefusal(line.id)
    return uuid


def create_ruvo_order(sale_order_id):
    """Places every line of the order ``sale_order_id`` with the agent.

    A placed line gets its uuid and waits for its result at once; a refused
    line keeps no uuid. Once every line was tried, any refusal raises.
    """
    order = sale_order_id
    detail = order_detail(order)
    refused = []
    for line in order.line_ids:
        try:
            uuid = place_line(line, detail)
        except AgentRefusal:
            refused.append(line.id)
            continue
        line.write({'uuid': uuid, 'detail_state': 'wait'})
    if refused:
        raise UserError(f'订单 {order.name} 自动下单失败的明细: {", ".join(map(str, refused))}')
