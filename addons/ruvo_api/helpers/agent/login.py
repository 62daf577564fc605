"""``ruvo_login``: renews the ordering agent's token after it answered -2; ``with_renewed_token``
sends a call once more with it.

The login signs with the same MD5 as the automatic-order headers, so the
agent's shared secret never travels. One transaction at a time logs in
(``fetching``): requests refused at once wait for it and take the token it stored.
"""
import json

from odoo import http

from .. import outside as requests
from .signing import agent_headers
from ..log_secrets import stored_secrets
from ..fetch_lock import fetching, stored_param
from ..settings import setting

TOKEN_PARAM = 'token'


def log_in():
    signed = agent_headers()
    body = {'account': setting('agent_account'), 'ts': signed['ts'], 'sign': signed['token']}
    answer = requests.post(setting('agent_url') + '/RUVOCore.asmx/RUVO_Login', json=body,
                           timeout=setting('outside_timeout')).json()
    return json.loads(answer['d']['data'])['token']


def renewed_agent_token(env, refused):
    """A token in place of ``refused``: the one stored since, else a new login's, stored for every worker."""
    with fetching(env, TOKEN_PARAM) as locked:
        token = stored_param(locked, TOKEN_PARAM)
        if not token or token == refused:
            token = log_in()
            locked['ir.config_parameter'].set_param(TOKEN_PARAM, token)
    # masked in the request's log entries too, whose transaction may not see it stored
    stored_secrets(env).append(token)
    return token


def ruvo_login(payload, env=None):
    """``payload`` with a token in place of its own, which the agent refused.

    ``env`` is the request's environment unless given (an operator command has no request).
    """
    return {**payload, 'token': renewed_agent_token(env or http.request.env, payload['token'])}


def with_renewed_token(url, payload, answer, env=None):
    """The agent's ``answer`` to ``payload`` at ``url``; when it says the token expired (-2), its
    answer to ``payload`` sent once more with a renewed token, whatever that says."""
    if 'd' in answer and answer['d']['code'] == -2:
        return requests.post(url, json=ruvo_login(payload, env), timeout=setting('outside_timeout')).json()
    return answer
