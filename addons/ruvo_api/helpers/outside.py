"""Calls to outside services, bounded in time.

The helpers and host modules use this module where they would use ``requests``:
``get``, ``post`` and ``request`` take the same arguments, and the rest of
``requests`` that the code uses is here under the same names. Each call waits at
most its ``timeout`` (``outside_timeout`` when none is given), and all the calls
of one HTTP request together, its runs again after a concurrency failure
included, at most ``outside_budget`` seconds: past it a call fails at once with
``OutsideTimeSpent``, a ``requests.Timeout``.
"""
import time

import requests
from urllib3.exceptions import NewConnectionError
from requests import RequestException, Response, Timeout, exceptions, utils  # noqa: F401 - the same names as requests

from odoo import http

from .settings import setting

SPENT_ATTRIBUTE = 'outside_seconds_spent'


class OutsideTimeSpent(Timeout):
    """The request has spent its time for outside calls."""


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


def request(method, url, timeout=None, **kwargs):
    """``requests.request`` within the request's time for outside calls."""
    limit = call_timeout(timeout)
    started = time.monotonic()
    try:
        return requests.request(method, url, timeout=limit, **kwargs)
    finally:
        _spend(time.monotonic() - started)


def get(url, params=None, **kwargs):
    return request('GET', url, params=params, **kwargs)


def post(url, data=None, json=None, **kwargs):
    return request('POST', url, data=data, json=json, **kwargs)
