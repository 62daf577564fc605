"""Time limits of the database: a server that accepts connections but never answers, and a
statement that runs too long, fail in bounded time."""
from __future__ import annotations

import contextlib
import socket
import threading
from collections.abc import Iterator

import pytest
import requests
import sqlalchemy as sa
from sqlalchemy.engine import make_url

import odoo.addons
from odoo import sql
from odoo.modules.loading import install_addons
from odoo.modules.registry import Registry
from odoo.tests.server import ServerThread
from tests.host.probe_stack import FIXTURE_ADDONS
from tests.support.database import POSTGRES_SERVER, chosen_kind, postgres_database

pytestmark = pytest.mark.skipif(chosen_kind() != 'postgresql', reason='a PostgreSQL server is reached over TCP')
CONNECT_TIMEOUT = 2  # libpq's least


class SilencingProxy:
    """Forwards TCP connections to a server; once ``silent``, it accepts new ones and never answers."""

    def __init__(self, port: int) -> None:
        self.target = ('127.0.0.1', port)
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.silent = False
        self.sockets: list[socket.socket] = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self) -> None:
        while True:
            try:
                client, _address = self.listener.accept()
            except OSError:
                return  # closed
            self.sockets.append(client)
            if self.silent:
                continue
            upstream = socket.create_connection(self.target)
            self.sockets.append(upstream)
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=_pipe, args=(source, sink), daemon=True).start()

    def close(self) -> None:
        for sock in self.sockets:
            sock.close()


def _pipe(source: socket.socket, sink: socket.socket) -> None:
    with contextlib.suppress(OSError):
        while data := source.recv(65536):
            sink.sendall(data)
        sink.shutdown(socket.SHUT_WR)


@pytest.fixture
def proxied_probe(monkeypatch: pytest.MonkeyPatch) -> Iterator[tuple[SilencingProxy, Registry, str]]:
    """The probe addon served from a database reached through a ``SilencingProxy``."""
    monkeypatch.setattr(sql, 'PG_CONNECT_TIMEOUT', CONNECT_TIMEOUT)
    if str(FIXTURE_ADDONS) not in odoo.addons.__path__:
        odoo.addons.__path__.append(str(FIXTURE_ADDONS))
    with postgres_database() as url:
        proxy = SilencingProxy(make_url(url).port)
        registry = Registry(make_url(url).set(port=proxy.port).render_as_string(hide_password=False), ['web_probe'])
        try:
            install_addons(registry, ['web_probe'], demo=False)
            with ServerThread(registry) as server:
                yield proxy, registry, server.url
        finally:
            registry.close()
            proxy.close()


def test_a_request_fails_within_the_connect_timeout_when_the_database_never_answers(proxied_probe):
    proxy, registry, url = proxied_probe
    assert requests.post(url + '/probe/find', data={'name': 'x'}, timeout=30).json() == {'id': False}
    registry.engine.dispose()
    proxy.silent = True
    # a hanging request would end in the client's time-out instead
    answer = requests.post(url + '/probe/find', data={'name': 'x'}, timeout=3 * CONNECT_TIMEOUT)
    assert answer.status_code == 500 and '<h1>Internal Server Error</h1>' in answer.text


def test_a_statement_that_runs_past_its_limit_is_cancelled(monkeypatch):
    monkeypatch.setattr(sql, 'PG_STATEMENT_TIMEOUT', 1)
    engine = sql.make_engine(POSTGRES_SERVER + '/postgres')
    try:
        with engine.connect() as conn, pytest.raises(sa.exc.OperationalError, match='statement timeout'):
            conn.exec_driver_sql('SELECT pg_sleep(10)')
    finally:
        engine.dispose()
