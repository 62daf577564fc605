"""User tokens: issued at sign-in, checked in front of the routes that need a user."""
import functools
import json
import secrets

from odoo import http

NOT_LOGGED_IN = {'code': 200, 'message': '用户未登录'}


def generate_token():
    """A new unguessable token."""
    return secrets.token_urlsafe(32)


def not_logged_in_response():
    return http.Response(json.dumps(NOT_LOGGED_IN), status=200, content_type='application/json')


def validate_token(route):
    """Runs ``route`` only for a known ``token``, with ``http.request.ruvo_user_id`` set to its user."""

    @functools.wraps(route)
    def checked(*args, **kwargs):
        token = http.request.params.get('token')
        user = http.request.env['ruvo.user'].sudo().search([('token', '=', token)], limit=1) if token else None
        if not user:
            return not_logged_in_response()
        http.request.ruvo_user_id = user
        return route(*args, **kwargs)

    return checked
