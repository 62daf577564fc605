"""WeChat's access token and jsapi ticket, shared by every worker through configuration parameters.

WeChat keeps one access token current per application: a fetch leaves the one
before it valid for five more minutes only. So the token and the time it ends
are kept in a configuration parameter, and a new one is fetched only when none
is kept, when the kept one ends within five minutes, or once when WeChat calls
the kept one invalid (40001) or expired (42001); one transaction at a time
fetches (``fetching``), and the others take what it stored; a token stored with
the request's own transaction (SQLite) is stored again after its rollback. A transaction reads
the parameter once (``kept_token``). The jsapi ticket of the JS-SDK is fetched
with that token, the same way, and kept with the time of the request that
fetched it ("jsapi_ticket", "js_api_timestamp1").
"""
import json
import time

from odoo import SUPERUSER_ID, api

from . import outside as requests
from .fetch_lock import fetching, stored_param
from .settings import setting
from .wechat_app import wechat_app

# {"token": ..., "ends": Unix time}
TOKEN_PARAM = 'wechat_access_token'
KEPT_DATA = 'ruvo_api.wechat_access_token'
RENEW_MARGIN = 5 * 60
STALE_TOKEN_ERRCODES = (40001, 42001)
TICKET_PARAM = 'jsapi_ticket'
TICKET_TIME_PARAM = 'js_api_timestamp1'
TICKET_REUSE = 7000  # seconds; a ticket lives 7200


class WeChatRefusal(Exception):
    """WeChat gave no access token; ``answer`` is what it answered, without a token."""

    def __init__(self, answer):
        super().__init__(f"errcode {answer.get('errcode')}: {answer.get('errmsg')}")
        self.answer = answer


def store_in_new_cursor(registry, text):
    with registry.cursor() as cr:
        api.Environment(cr, SUPERUSER_ID, {})['ir.config_parameter'].set_param(TOKEN_PARAM, text)


def is_usable(kept):
    return bool(kept) and time.time() < kept['ends'] - RENEW_MARGIN


def fetch_access_token(env):
    """The access token WeChat gives now, with the time it ends."""
    wxapi = wechat_app(env)
    answer = requests.get(
        setting('wechat_api_url') + '/cgi-bin/token',
        params={'grant_type': 'client_credential', 'appid': wxapi.app_id, 'secret': wxapi.secret},
        timeout=setting('outside_timeout'),
    ).json()
    if 'access_token' not in answer or 'expires_in' not in answer:
        raise WeChatRefusal({key: value for key, value in answer.items() if key != 'access_token'})
    return {'token': answer['access_token'], 'ends': int(time.time()) + int(answer['expires_in'])}


def renewed_access_token(env, stale):
    """A token in place of ``stale`` (None, about to end, or refused): the one stored since if it
    is usable, else WeChat's new one, stored for every worker."""
    with fetching(env, TOKEN_PARAM) as locked:
        kept = json.loads(stored_param(locked, TOKEN_PARAM) or 'null')
        if not is_usable(kept) or kept['token'] == stale:
            kept = fetch_access_token(env)
            text = json.dumps(kept)
            locked['ir.config_parameter'].set_param(TOKEN_PARAM, text)
            if locked.cr is env.cr:
                # stored with the request (SQLite): WeChat has retired the one before, so a rollback keeps it
                env.cr.postrollback.add(lambda: store_in_new_cursor(env.registry, text))
    env.cr.precommit.data[KEPT_DATA] = kept
    return kept['token']


def kept_token(env):
    """The stored token and its end, read once per transaction (``precommit.data`` is emptied at its end)."""
    data = env.cr.precommit.data
    if KEPT_DATA not in data:
        data[KEPT_DATA] = json.loads(env['ir.config_parameter'].sudo().get_param(TOKEN_PARAM) or 'null')
    return data[KEPT_DATA]


def access_token(env):
    """The shared access token, fetched anew when missing or about to end."""
    kept = kept_token(env)
    if is_usable(kept):
        return kept['token']
    return renewed_access_token(env, kept and kept['token'])


def with_access_token(env, call):
    """``call(token)``'s decoded WeChat answer; called once more with a new token if WeChat calls the token stale."""
    token = access_token(env)
    answer = call(token)
    if answer.get('errcode') in STALE_TOKEN_ERRCODES:
        answer = call(renewed_access_token(env, token))
    return answer


def is_fresh_ticket(fetched_at, timestamp):
    return bool(fetched_at) and timestamp - int(fetched_at) <= TICKET_REUSE


def shared_jsapi_ticket(env, timestamp):
    """A jsapi ticket for a request made at ``timestamp``: the one stored since if it is fresh,
    else a new one, stored with ``timestamp``. A ticket answer without ``ticket`` is an error."""
    with fetching(env, TICKET_PARAM) as locked:
        if is_fresh_ticket(stored_param(locked, TICKET_TIME_PARAM), timestamp):
            return stored_param(locked, TICKET_PARAM)
        answer = with_access_token(env, lambda token: requests.get(
            setting('wechat_api_url') + '/cgi-bin/ticket/getticket',
            params={'access_token': token, 'type': 'jsapi'},
            timeout=setting('outside_timeout'),
        ).json())
        params = locked['ir.config_parameter']
        params.set_param(TICKET_PARAM, answer['ticket'])
        params.set_param(TICKET_TIME_PARAM, str(timestamp))
        return answer['ticket']
