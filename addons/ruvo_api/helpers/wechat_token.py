"""WeChat's access token, shared by every worker through configuration parameters.

WeChat keeps one access token valid per application: each fetch makes the
tokens fetched before it invalid. So the token and the time it ends are kept
as configuration parameters, and a new one is fetched only when none is kept,
when the kept one ends within five minutes, or once when WeChat calls the kept
one invalid (40001) or expired (42001). A token fetched during a request that
fails is stored again after the rollback, since WeChat has already retired
the one before it.
"""
import time

import requests

from odoo import SUPERUSER_ID, api

from .settings import setting

TOKEN_PARAM = 'wechat_access_token'
ENDS_PARAM = 'wechat_access_token_ends'
RENEW_MARGIN = 5 * 60
STALE_TOKEN_ERRCODES = (40001, 42001)


class WeChatRefusal(Exception):
    """WeChat gave no access token."""


def store(env, values):
    params = env['ir.config_parameter'].sudo()
    for key, value in values.items():
        params.set_param(key, value)


def store_in_new_cursor(registry, values):
    with registry.cursor() as cr:
        store(api.Environment(cr, SUPERUSER_ID, {}), values)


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
    values = {TOKEN_PARAM: answer['access_token'], ENDS_PARAM: str(int(time.time()) + int(answer['expires_in']))}
    store(env, values)
    env.cr.postrollback.add(lambda: store_in_new_cursor(env.registry, values))
    return answer['access_token']


def access_token(env):
    """The shared access token, fetched anew when missing or about to end."""
    params = env['ir.config_parameter'].sudo()
    token = params.get_param(TOKEN_PARAM)
    ends = int(params.get_param(ENDS_PARAM) or 0)
    if token and time.time() < ends - RENEW_MARGIN:
        return token
    return fetch_access_token(env)


def with_access_token(env, call):
    """``call(token)``'s decoded WeChat answer; called once more with a new token if WeChat calls the token stale."""
    answer = call(access_token(env))
    if answer.get('errcode') in STALE_TOKEN_ERRCODES:
        answer = call(fetch_access_token(env))
    return answer
