"""The JS-SDK configuration: the cached jsapi ticket and the signature over it."""
import datetime
import hashlib
import json
from unittest.mock import ANY

import pytest
import requests

from odoo.tools import config

SIGNED_AT = 1700000000
TOKEN = '/cgi-bin/token'
TICKET = '/cgi-bin/ticket/getticket'


def store_ticket(env, ticket, fetched_at):
    with env() as e:
        params = e['ir.config_parameter']
        params.set_param('jsapi_ticket', ticket)
        params.set_param('js_api_timestamp1', str(fetched_at))


def stored_ticket(env):
    with env() as e:
        params = e['ir.config_parameter']
        return params.get_param('jsapi_ticket'), params.get_param('js_api_timestamp1')


@pytest.fixture
def now(clock):
    clock.move_to(datetime.datetime.fromtimestamp(SIGNED_AT, datetime.timezone.utc))
    return SIGNED_AT


def test_first_request_fetches_and_stores_a_ticket(api, env, sims, now):
    reply = api.post('/api/post_wx_config').json()

    ticket, fetched_at = stored_ticket(env)
    assert reply['code'] == 200
    assert ticket and fetched_at == str(now)
    assert [c.path for c in sims.wechat.calls] == [TOKEN, TICKET]


@pytest.mark.parametrize(('age', 'fetched_anew'), [(0, False), (7000, False), (7001, True), (86400 + 100, True)])
def test_a_ticket_is_reused_up_to_7000_seconds(api, env, sims, now, age, fetched_anew):
    store_ticket(env, 'CACHED', now - age)

    assert api.post('/api/post_wx_config').json()['code'] == 200

    ticket, fetched_at = stored_ticket(env)
    assert (ticket != 'CACHED') is fetched_anew
    assert fetched_at == str(now if fetched_anew else now - age)
    assert len(sims.wechat.calls_to(TOKEN)) == int(fetched_anew)


def test_the_signature_is_the_sha1_of_the_ticket_nonce_timestamp_and_page(api, env, world, now):
    store_ticket(env, 'T', now)

    reply = api.post('/api/post_wx_config').json()

    signed = f'jsapi_ticket=T&noncestr=1700000000&timestamp=1700000000&url={config["front_page_url"]}'
    assert reply == {
        'data': {
            'appid': world.app_id,
            'timestamp': 1700000000,
            'nonceStr': '1700000000',
            'signature': hashlib.sha1(signed.encode('utf-8')).hexdigest(),
        },
        'code': 200,
        'message': 'success',
    }


def test_a_refused_access_token_is_answered_and_stores_nothing(api, env, sims, now):
    with env() as e:
        e['api.config'].search([('name', '=', 'wxapi')]).write({'secret': 'not-the-secret'})

    reply = api.post('/api/post_wx_config').json()

    assert reply['code'] == 400
    assert reply['data'] == reply['message']
    assert set(reply['data']) == {'errcode', 'errmsg'}
    assert sims.wechat.calls_to(TICKET) == []
    assert stored_ticket(env) == (False, False)


def keep_access_token(env, token):
    with env() as e:
        e['ir.config_parameter'].set_param('wechat_access_token', json.dumps({'token': token, 'ends': 10 ** 10}))


@pytest.mark.parametrize(('wechat_knows_it', 'calls'), [
    (True, [TICKET]),
    (False, [TICKET, TOKEN, TICKET]),  # a kept token WeChat calls invalid is replaced once
])
def test_a_ticket_is_fetched_with_the_kept_access_token(api, env, sims, world, now, wechat_knows_it, calls):
    grant = {'grant_type': 'client_credential', 'appid': world.app_id, 'secret': world.app_secret}
    known = requests.get(sims.wechat.url + TOKEN, params=grant, timeout=10).json()['access_token']
    keep_access_token(env, known if wechat_knows_it else 'not-a-token')

    assert api.post('/api/post_wx_config').json()['code'] == 200

    assert [c.path for c in sims.wechat.calls[1:]] == calls
    assert sims.wechat.calls_to(TICKET)[-1].query['access_token'] == sims.wechat.access_token
    assert stored_ticket(env) == (ANY, str(now))
