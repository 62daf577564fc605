"""The service's door and error answers, in the ``ir.http`` hooks of Odoo 16.

Before a route of /api/ runs, its request is checked against the API's description
(``helpers/request_check.py``); one that does not fit answers 400 naming the field.

A route that ends with an exception answers JSON. The request's transaction is rolled back
before this runs, and the traceback goes to the server log only. A request refused at the
door, a sign-in code WeChat refuses, or a value of the wrong form answers 400; a partner
that failed, did not answer in time or answered without a field the route reads 502 or 504;
anything else 500.
"""
import requests
import werkzeug.exceptions

from odoo import models
from odoo.exceptions import UserError
from odoo.http import request

from ..helpers.replies import json_response
from ..helpers.request_check import RequestRefused, check_request
from ..helpers.sign_in import SignInRefused

API_PREFIX = '/api/'
PARTNER_FAILED = '服务暂不可用，请稍后重试'
# Fields of the client's request are vouched for at the door: a key missing after it is from a partner's answer.
PARTNER_ANSWER_INCOMPLETE = (KeyError,)
CLIENT_MISTAKES = (ValueError, TypeError, AttributeError)


def error_reply(exception):
    """The HTTP status and JSON body answering ``exception``."""
    if isinstance(exception, RequestRefused):
        return 400, exception.reply
    if isinstance(exception, SignInRefused):
        return 400, {'code': 400, 'message': '登录凭证无效'}
    if isinstance(exception, requests.Timeout):
        return 504, {'code': 504, 'message': PARTNER_FAILED}
    if isinstance(exception, (requests.RequestException, *PARTNER_ANSWER_INCOMPLETE)):
        return 502, {'code': 502, 'message': PARTNER_FAILED}
    if isinstance(exception, CLIENT_MISTAKES):
        return 400, {'code': 400, 'message': '请求参数错误'}
    return 500, {'code': 500, 'message': '服务器内部错误'}


class IrHttp(models.AbstractModel):
    _inherit = 'ir.http'

    @classmethod
    def _auth_method_public(cls):
        # The public user's id from the cache of XML ids, as the check of auth='user' takes it: without
        # env.ref's test that the record exists, a statement on every request of the API.
        if request.env.uid is None and request.httprequest.path.startswith(API_PREFIX):
            request.update_env(user=cls._get_public_users()[0])
            return
        super()._auth_method_public()

    @classmethod
    def _pre_dispatch(cls, rule, args):
        result = super()._pre_dispatch(rule, args)
        if request.httprequest.path.startswith(API_PREFIX):
            check_request()
        return result

    @classmethod
    def _handle_error(cls, exception):
        foreseen = isinstance(exception, (werkzeug.exceptions.HTTPException, UserError))
        if foreseen or not request.httprequest.path.startswith(API_PREFIX):
            return super()._handle_error(exception)
        status, body = error_reply(exception)
        return json_response(body, status=status)
