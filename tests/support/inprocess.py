"""What a route costs by itself, measured in this process.

A request goes through the stand-in's WSGI application by werkzeug's test client:
the same dispatch, transaction and commits as over HTTP, without an HTTP client's
own work in the figures. The simulators answer from threads of their own, so the
CPU time of the requesting thread (``time.thread_time``) is the route's, the
client side of its outside calls included.
"""

import contextlib
import dataclasses
import secrets
import statistics
import time
from pathlib import Path

import werkzeug.test

import odoo
from odoo import http, sql
from odoo.service import server
from odoo.tools import config

ADDONS = Path(__file__).resolve().parent.parent.parent / 'addons'


def addon_registry(db_url, directory, **settings):
    """The registry of the database ``db_url`` with the addon installed (no demo data), files under
    ``directory``, loaded as the server loads it; ``settings`` are further configuration values."""
    for key, value in {'db_url': db_url, 'data_dir': str(directory), 'addons_path': str(ADDONS),
                       'init': 'ruvo_api', 'without_demo': True, 'apiv3_key': secrets.token_hex(16),
                       'log_level': 'warn', **settings}.items():
        config[key] = value
    return server.load_server()


class TimedRequests:
    """Stands in for ``requests`` in a module and adds up the time of its calls:
    ``seconds`` of the clock and ``cpu`` seconds of the calling thread."""

    def __init__(self, real):
        self._real = real
        self.seconds = 0.0
        self.cpu = 0.0

    def __getattr__(self, name):
        return getattr(self._real, name)

    def post(self, *args, **kwargs):
        started, cpu_started = time.perf_counter(), time.thread_time()
        try:
            return self._real.post(*args, **kwargs)
        finally:
            self.seconds += time.perf_counter() - started
            self.cpu += time.thread_time() - cpu_started


@contextlib.contextmanager
def counted_cursors():
    """Every cursor opened while the block runs (the request's own and any side cursor)."""
    opened = []
    original = sql.Cursor.__init__

    def init(cr, *args, **kwargs):
        original(cr, *args, **kwargs)
        opened.append(cr)

    sql.Cursor.__init__ = init
    try:
        yield opened
    finally:
        sql.Cursor.__init__ = original


def client(registry):
    return werkzeug.test.Client(http.Application(registry))


def post(app_client, path, data):
    """The decoded JSON answer of a form post that must succeed."""
    return decoded(app_client.post(path, data=data), path)


def decoded(reply, path):
    assert reply.status_code == 200, (path, reply.status_code)
    return reply.get_json()


@dataclasses.dataclass
class Figures:
    """Per request: seconds of the clock, of outside calls, and beyond them; thread CPU seconds
    beyond the outside calls; SQL statements."""
    wall: list = dataclasses.field(default_factory=list)
    outside: list = dataclasses.field(default_factory=list)
    beyond: list = dataclasses.field(default_factory=list)
    cpu: list = dataclasses.field(default_factory=list)
    statements: list = dataclasses.field(default_factory=list)


def measure(app_client, path, data, rounds, timed=None, before=None):
    """The figures of ``rounds`` requests, whose outside calls ``timed`` times (a route without any
    needs none); ``before()`` runs ahead of each, unmeasured."""
    figures = Figures()
    timed = timed or TimedRequests(None)
    for _ in range(rounds):
        if before:
            before()
        timed.seconds = timed.cpu = 0.0
        with counted_cursors() as cursors:
            started, cpu_started = time.perf_counter(), time.thread_time()
            reply = app_client.post(path, data=data)
            wall, cpu = time.perf_counter() - started, time.thread_time() - cpu_started
        decoded(reply, path)  # the client's own reading of the answer is not the route's cost
        figures.wall.append(wall)
        figures.outside.append(timed.seconds)
        figures.beyond.append(wall - timed.seconds)
        figures.cpu.append(cpu - timed.cpu)
        figures.statements.append(sum(cr.sql_count for cr in cursors))
    return figures


def spread(values, scale=1000, unit=' ms'):
    """Median and range of ``values`` (seconds, shown in ms by default)."""
    return (f'{statistics.median(values) * scale:8.1f}{unit}  '
            f'({min(values) * scale:.1f}–{max(values) * scale:.1f})')
