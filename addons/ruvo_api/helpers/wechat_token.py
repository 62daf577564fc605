"""WeChat's access token, shared by every worker through a configuration parameter.

WeChat keeps one access token valid per application: each fetch makes the
tokens fetched before it invalid. So the token and the time it ends are kept
in a configuration parameter, and a new one is fetched only when none is kept,
when the kept one ends within five minutes, or once when WeChat calls the kept
one invalid (40001) or expired (42001). A token fetched during a request that
fails is stored again after the rollback, since WeChat has already retired
the one before it. A transaction reads the parameter once (``kept_token``).
"""
import json
import time

from odoo import SUPERUSER_ID, api

from . import outside as requests
from .settings import setting

# {"token": ..., "ends": Unix time}
TOKEN_PARAM = 'wechat_access_token'
KEPT_DATA = 'ruvo_api.wechat_access_token'
RENEW_MARGIN = 5 * 60
STALE_TOKEN_ERRCODES = (40001, 42001)


class WeChatRefusal(Exception):
    """WeChat gave no access token."""


def store_in_new_cursor(registry, kept):
    with registry.cursor() as cr:
        api.Environment(cr, SUPERUSER_ID, {})['ir.config_parameter'].set_param(TOKEN_PARAM, kept)


def fetch_access_token(env):
    """A new access token from WeChat, stored for every worker."""
    wxapi = env['api.config'].sudo().search([('name', '=', 'wxapi')], limit=1)
    answer = requests.get(
        setting('wechat_api_url') + '/cgi-bin/token',
        params={'grant_type': 'client_credential', 'appid': wxapi.app_id, 'secret': wxapi.secret},
        timeout=setting('outside_timeout'),
    ).json()
    if 'access_token' not in answer:
        raise WeChatRefusal(f"errcode {answer.get('errcode')}: {answer.get('errmsg')}")
    token = {'token': answer['access_token'], 'ends': int(time.time()) + int(answer['expires_in'])}
    kept = json.dumps(token)
    env['ir.config_parameter'].sudo().set_param(TOKEN_PARAM, kept)
    env.cr.precommit.data[KEPT_DATA] = token
    env.cr.postrollback.add(lambda: store_in_new_cursor(env.registry, kept))
    return answer['access_token']


def kept_token(env):
    """The stored token and its end, read once per transaction (``precommit.data`` is emptied at its end)."""
    data = env.cr.precommit.data
    if KEPT_DATA not in data:
        data[KEPT_DATA] = json.loads(env['ir.config_parameter'].sudo().get_param(TOKEN_PARAM) or 'null')
    return data[KEPT_DATA]


def access_token(env):
    """The shared access token, fetched anew when missing or about to end."""
    kept = kept_token(env)
    if kept and time.time() < kept['ends'] - RENEW_MARGIN:
        return kept['token']
    return fetch_access_token(env)


def with_access_token(env, call):
    """``call(token)``'s decoded WeChat answer; called once more with a new token if WeChat calls the token stale."""
    answer = call(access_token(env))
    if answer.get('errcode') in STALE_TOKEN_ERRCODES:
        answer = call(fetch_access_token(env))
    return answer
