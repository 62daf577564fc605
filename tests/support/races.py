"""First requests at once, each finding nothing stored: one fetches what the outside world hands
out, the others wait for it and take what it stored. The same cases run on the stand-in and on
a real Odoo 16 with workers (and two servers on one database).

``RACES``: (route, requests at once, ``check(replies, sims, param)``), ``param(key)`` being the
stored text of a configuration parameter.
"""
from __future__ import annotations

import hashlib
import itertools
from concurrent.futures import ThreadPoolExecutor

import requests

from simulators.agent import GET_CITY, LOGIN
from simulators.world import FRONT_PAGE_URL

TIMEOUT = 60
TOKEN_PATH = '/cgi-bin/token'
TICKET_PATH = '/cgi-bin/ticket/getticket'


def at_once(urls, path, count):
    """``count`` POSTs of ``path`` started together, spread over the servers at ``urls``."""
    targets = list(itertools.islice(itertools.cycle(urls), count))
    with ThreadPoolExecutor(count) as pool:
        return list(pool.map(lambda url: requests.post(url + path, timeout=TIMEOUT), targets))


def answers(replies):
    return [(reply.status_code, reply.headers.get('Content-Type', '').split(';')[0]) for reply in replies]


def check_cities(replies, sims, param):
    assert answers(replies) == [(200, 'application/json')] * len(replies)
    assert [reply.json()['message'] for reply in replies] == ['获取城市成功'] * len(replies)
    assert len(sims.agent.calls_to(LOGIN)) == 1
    # none stored at first, then the one token the login gave
    assert {call.json()['token'] for call in sims.agent.calls_to(GET_CITY)} == {False, param('token')}


def signature(ticket, data):
    text = f"jsapi_ticket={ticket}&noncestr={data['nonceStr']}&timestamp={data['timestamp']}&url={FRONT_PAGE_URL}"
    return hashlib.sha1(text.encode('utf-8')).hexdigest()


def check_wx_config(replies, sims, param):
    assert answers(replies) == [(200, 'application/json')] * len(replies)
    assert [reply.json()['message'] for reply in replies] == ['success'] * len(replies)
    assert (len(sims.wechat.calls_to(TOKEN_PATH)), len(sims.wechat.calls_to(TICKET_PATH))) == (1, 1)
    data = [reply.json()['data'] for reply in replies]
    assert [entry['signature'] for entry in data] == [signature(param('jsapi_ticket'), entry) for entry in data]


RACES = [
    ('/api/post_ruvo_getcity', 10, check_cities),
    ('/api/post_wx_config', 8, check_wx_config),
]
