"""``ruvo_login``: renews the ordering agent's token after it answered -2.

The login signs with the same MD5 as the automatic-order headers, so the
agent's shared secret never travels.
"""
import json

from odoo import http

from . import outside as requests
from .agent import agent_headers
from .settings import setting


def ruvo_login(payload, env=None):
    """``payload`` with a fresh agent token, which is also stored in the parameter "token".

    ``env`` is the request's environment unless given (an operator command has no request).
    """
    signed = agent_headers()
    body = {'account': setting('agent_account'), 'ts': signed['ts'], 'sign': signed['token']}
    answer = requests.post(setting('agent_url') + '/RUVOCore.asmx/RUVO_Login', json=body,
                           timeout=setting('outside_timeout')).json()
    token = json.loads(answer['d']['data'])['token']
    (env or http.request.env)['ir.config_parameter'].sudo().set_param('token', token)
    return {**payload, 'token': token}
