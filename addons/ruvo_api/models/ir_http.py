"""The service's error answers: a route of /api/ that ends with an exception answers JSON.

The request's transaction is rolled back before this runs, and the traceback goes to the
server log only. What the client sent (a missing field, a body that is not JSON, a value of
the wrong form) answers 400; a partner that failed or did not answer in time 502 or 504;
anything else 500.
"""
import requests
import werkzeug.exceptions

from odoo import models
from odoo.exceptions import UserError
from odoo.http import request

from ..helpers.replies import json_response

API_PREFIX = '/api/'
PARTNER_FAILED = '服务暂不可用，请稍后重试'
CLIENT_MISTAKES = (KeyError, ValueError, TypeError, AttributeError)


def error_reply(exception):
    """The HTTP status and JSON body answering ``exception``."""
    if isinstance(exception, requests.Timeout):
        return 504, {'code': 504, 'message': PARTNER_FAILED}
    if isinstance(exception, requests.RequestException):
        return 502, {'code': 502, 'message': PARTNER_FAILED}
    if isinstance(exception, CLIENT_MISTAKES):
        return 400, {'code': 400, 'message': '请求参数错误'}
    return 500, {'code': 500, 'message': '服务器内部错误'}


class IrHttp(models.AbstractModel):
    _inherit = 'ir.http'

    @classmethod
    def _handle_error(cls, exception):
        foreseen = isinstance(exception, (werkzeug.exceptions.HTTPException, UserError))
        if foreseen or not request.httprequest.path.startswith(API_PREFIX):
            return super()._handle_error(exception)
        status, body = error_reply(exception)
        return json_response(body, status=status)
