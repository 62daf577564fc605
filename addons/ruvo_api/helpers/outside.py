"""Calls to outside services, bounded in time.

The helpers and host modules use this module where they would use ``requests``:
``get``, ``post`` and ``request`` take the same arguments, and the rest of
``requests`` that the code uses is here under the same names; an answer's
``json()`` parses a UTF-8 body in C (``FastJsonResponse``). Each call waits at
most its ``timeout`` (``outside_timeout`` when none is given), and all the calls
of one HTTP request together, its runs again after a concurrency failure
included, at most ``outside_budget`` seconds: past it a call fails at once with
``OutsideTimeSpent``, a ``requests.Timeout``.

A call of an HTTP request that fails (no answer, a time-out, a server error) is
written to the API log under the party it was for, then goes on as it would have:
the exception is raised again, the answer returned.
"""
import time

import orjson
import requests
from urllib3.exceptions import NewConnectionError
from requests import RequestException, Response, Timeout, exceptions, utils  # noqa: F401 - the same names as requests

from odoo import http
from odoo.tools import config

from .api_log import create_api_log
from .settings import setting

SPENT_ATTRIBUTE = 'outside_seconds_spent'
UTF8_NAMES = ('utf-8', 'utf8')
FAILURE_TITLE = '外部调用失败'
# setting holding a party's address: the role its failures are logged under
PARTIES = {
    'wechat_pay_url': '微信',
    'wechat_api_url': '微信',
    'map_api_url': '腾讯地图',
    'agent_url': '卡券后台',
    'auto_order_url': '卡券后台',
}


class OutsideTimeSpent(Timeout):
    """The request has spent its time for outside calls."""


class AnswerNotJson(RequestException, ValueError):
    """A partner's answer that is not JSON: a partner's failure on every version of requests
    (before 2.27 requests raised a plain ``ValueError`` for it)."""


class FastJsonResponse(Response):
    """An answer whose UTF-8 JSON body ``json()`` parses in C (see ``fast_json``); what orjson
    refuses, and a body in another encoding, requests parses as ever. A body that is not JSON
    raises ``AnswerNotJson``."""

    def json(self, **kwargs):
        try:
            if kwargs or not self.content or (self.encoding or 'utf-8').lower() not in UTF8_NAMES:
                return super().json(**kwargs)
            try:
                return orjson.loads(self.content)
            except orjson.JSONDecodeError:
                return super().json()
        except ValueError as error:
            raise AnswerNotJson(f'the answer of {self.url} is not JSON', response=self) from error


def _spent():
    return getattr(http.request, SPENT_ATTRIBUTE, 0.0) if http.request else 0.0


def _spend(seconds):
    if http.request:
        setattr(http.request, SPENT_ATTRIBUTE, _spent() + seconds)


def never_reached(error):
    """Whether a failed call surely never reached the other side: no connection was made, or none was tried."""
    reason = getattr(error.args[0], 'reason', None) if error.args else None
    return isinstance(error, (exceptions.ConnectTimeout, OutsideTimeSpent)) or isinstance(reason, NewConnectionError)


def call_timeout(timeout=None):
    """Seconds the next call may wait: its own limit, within what the request has left."""
    limit = setting('outside_timeout') if timeout is None else timeout
    if not http.request:
        return limit
    left = setting('outside_budget') - _spent()
    if left <= 0:
        raise OutsideTimeSpent('the request has spent its time for outside calls')
    return min(limit, left)


def party_of(url):
    for key, role in PARTIES.items():
        address = config.get(key)
        if address and url.startswith(address.rstrip('/')):
            return role
    return '外部服务'


def log_failure(url, failure):
    if http.request:
        create_api_log(log_title=FAILURE_TITLE, log_role=party_of(url), log=failure)


def request(method, url, timeout=None, **kwargs):
    """``requests.request`` within the request's time for outside calls."""
    started = time.monotonic()
    try:
        response = requests.request(method, url, timeout=call_timeout(timeout), **kwargs)
    except RequestException as error:
        log_failure(url, error)
        raise
    finally:
        _spend(time.monotonic() - started)
    response.__class__ = FastJsonResponse
    if response.status_code >= 500:
        log_failure(url, response)
    return response


def get(url, params=None, **kwargs):
    return request('GET', url, params=params, **kwargs)


def post(url, data=None, json=None, **kwargs):
    return request('POST', url, data=data, json=json, **kwargs)
