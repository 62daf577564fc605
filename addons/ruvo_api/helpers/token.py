"""User tokens: issued at sign-in, checked in front of the routes that need a user."""
import functools
import secrets

from odoo import http

from .effects import commit
from .record_ids import searchable_id
from .replies import json_response

NOT_LOGGED_IN = {'code': 200, 'message': '用户未登录'}
# Where code 200 means "paid" to a front-end, a missing user answers another.
UNAUTHORIZED = {'code': 401, 'message': '用户未登录'}


def generate_token():
    """A new unguessable token."""
    return secrets.token_urlsafe(32)


def create_user_once(users, values):
    """The new user of a first sign-in, or the one a concurrent first sign-in of the same openid made.

    ``openid`` is unique: when the other sign-in's user is committed first, this
    one's creation fails, and a new transaction finds the other's user and token.
    """
    try:
        with users.env.cr.savepoint():
            return users.create(values)
    except Exception:
        commit(users.env)
        user = users.search([('openid', '=', values['openid'])], limit=1)
        if not user:
            raise
        return user


def token_user(env, token):
    """The user whose token is ``token``; no user for an empty token or one that is not text (a JSON list,
    a number), which no user has."""
    users = env['ruvo.user'].sudo()
    if not (token and isinstance(token, str)):
        return users.browse()
    # Every request of the API asks this: one indexed statement, as search(limit=1) would run, without the
    # ORM's domain parsing, which costs more than the statement.
    users.flush_model(['token'])
    env.cr.execute('SELECT id FROM ruvo_user WHERE token = %s ORDER BY id LIMIT 1', [token])
    return users.browse([user_id for user_id, in env.cr.fetchall()])


def validate_token(route=None, reply=None):
    """Runs ``route`` only for a known ``token``, with ``http.request.ruvo_user_id`` set to its user;
    else answers ``reply``, ``NOT_LOGGED_IN`` by default (``@validate_token(reply=...)`` gives another).
    """
    reply = reply or NOT_LOGGED_IN
    if route is None:
        return functools.partial(validate_token, reply=reply)

    @functools.wraps(route)
    def checked(*args, **kwargs):
        user = token_user(http.request.env, http.request.params.get('token'))
        if not user:
            return json_response(reply)
        http.request.ruvo_user_id = user
        return route(*args, **kwargs)

    return checked


def users_order(user, order_id):
    """The order of id ``order_id`` (decimal text or a number) when ``user`` placed it, else no record."""
    text = str(order_id) if order_id is not None else ''
    order_ids = [searchable_id(int(text))] if text.isdecimal() else []
    return http.request.env['sale.order'].sudo().search([('id', 'in', order_ids), ('ruvo_user_id', '=', user.id)])
