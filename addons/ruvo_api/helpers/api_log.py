"""``create_api_log``: what an operator reads to find out what a request did.

An entry is plain text, whatever it was given: JSON for dicts and lists, the
status and body of an HTTP answer (never its address, which may carry a key),
``Type: message`` for an exception, at most 16 KB. Secrets never reach it: keys
that name a token, secret, key or signature are dropped, and the secrets of
``log_secrets`` are masked wherever they appear. A phone number is kept as its last 4
digits: the value of a ``phone`` key, and any mobile number in the text. The entries of a transaction are written together
when it commits, in one statement; those of a request that fails are written
after the rollback, in a cursor of its own.
"""
import json

import requests

from odoo import SUPERUSER_ID, api, fields, http

from .log_secrets import known_secrets
from .redaction import MASK, mask_mobile_numbers, mask_secret_queries, masked_phone

SECRET_PARTS = ('token', 'secret', 'password')
SECRET_ENDINGS = ('key', 'sign', 'signature')
PENDING_DATA = 'ruvo_api.api_log.pending'
# What is kept of an entry (of a front-end error report, title and log together), in bytes of UTF-8.
REPORT_LIMIT = 16 * 1024
REPORT_TITLE_LIMIT = 1024


def is_secret_key(key):
    name = str(key).lower()
    return any(part in name for part in SECRET_PARTS) or name.endswith(SECRET_ENDINGS)


def without_secrets(value):
    """``value`` with every secret-named key dropped and every ``phone`` masked, at any depth."""
    if isinstance(value, dict):
        return {k: masked_phone(v) if k == 'phone' and isinstance(v, str) else without_secrets(v)
                for k, v in value.items() if not is_secret_key(k)}
    if isinstance(value, (list, tuple)):
        return [without_secrets(v) for v in value]
    return value


def to_json(value):
    return json.dumps(without_secrets(value), ensure_ascii=False, default=str)


def response_text(response):
    try:
        body = to_json(response.json())
    except ValueError:
        body = response.text
    return f'{response.status_code} {body}'


def render(log):
    """Readable text for any value."""
    if isinstance(log, str):
        return log
    if isinstance(log, bytes):
        return log.decode('utf-8', errors='replace')
    if isinstance(log, requests.Response):
        return response_text(log)
    if isinstance(log, BaseException):
        return f'{type(log).__name__}: {log}'
    if isinstance(log, (dict, list, tuple, int, float, bool)) or log is None:
        return to_json(log)
    return str(log)


def masked(text, env):
    text = mask_secret_queries(text)
    for secret in known_secrets(env):
        text = text.replace(secret, MASK)
    return mask_mobile_numbers(text)


def write_entries(registry, entries):
    with registry.cursor() as cr:
        api.Environment(cr, SUPERUSER_ID, {})['api.log'].create(entries)


def pending_entries(env):
    """The entries of the transaction not written yet; the first call arranges their writing."""
    data = env.cr.precommit.data
    if PENDING_DATA not in data:
        entries = data[PENDING_DATA] = []
        env.cr.precommit.add(lambda: env['api.log'].sudo().create(entries))
        env.cr.postrollback.add(lambda: write_entries(env.registry, entries))
    return data[PENDING_DATA]


def create_api_log(log_title, log_role, log, env=None):
    """Stores one log entry for the current transaction when it ends; it outlives a rollback of it.

    ``env`` is that of the request unless given (a staff action from the operator command has no request).
    """
    env = env or http.request.env
    pending_entries(env).append({
        'title': clip(log_title, REPORT_TITLE_LIMIT),
        'role': log_role,
        'text': clip(masked(render(log), env), REPORT_LIMIT),
        'time': fields.Datetime.now(),
    })


def clip(text, limit):
    """At most ``limit`` bytes of ``text`` in UTF-8, cut between characters."""
    return text.encode('utf-8')[:limit].decode('utf-8', errors='ignore')


def clipped_report(title, log):
    """The title and the log of a front-end report as text, together at most 16 KB in UTF-8."""
    title = clip(render(title), REPORT_TITLE_LIMIT)
    return title, clip(render(log), REPORT_LIMIT - len(title.encode('utf-8')))
