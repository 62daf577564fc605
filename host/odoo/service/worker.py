"""A gunicorn worker that serves requests one at a time, and more at once while some wait.

Threads of one process that all run Python at once hand the interpreter lock to each
other at every socket or database call; under load that costs more CPU than the
requests themselves. So one thread serves at a time, like gunicorn's sync worker
(wait for a connection, accept it, answer its request, close it), and each request that
has been running longer than ``STALL_SECONDS`` and is waiting (its thread used less than
``WAITING_CPU_SHARE`` of the processor since the last look: an outside call or a lock,
most likely) lets one more thread serve beside it, up to ``cfg.threads``. A serving thread
keeps its database connection from one request to the next. A request that
is computing lets none in: a second thread would only take turns with it. The main
thread keeps the heartbeat the arbiter watches while no request has been running for
``cfg.timeout`` seconds (the arbiter then replaces the worker, as it replaces a sync
worker stuck in one request, and the requests in progress get gunicorn's 500),
widens the admission when it sees a request stalled, and at shutdown waits for the
requests in progress (up to ``graceful_timeout``).

As Odoo's HTTP workers do, a connection is read with a time-out of ``ODOO_HTTP_SOCKET_TIMEOUT``
seconds (2 unless the environment says otherwise): a client that sends nothing in that
time is closed unanswered, one that stops sending mid-request gets the time-out, so
that idle or slow connections hold a serving thread no longer than that.

A connection whose request was read to its end, with nothing more from the client
waiting, is closed as soon as its answer is sent. gunicorn would linger on it until the
client closes its side (up to two seconds), holding the place of the next request for
a round trip to the client; it still lingers on any other connection, so that a
client still sending (a body refused before it was read, pipelined requests) reads its
answer before the close.
"""
from __future__ import annotations

import contextlib
import errno
import os
import select
import socket
import threading
import time
from typing import Any

from gunicorn import util
from gunicorn.http.body import LengthReader
from gunicorn.workers.sync import SyncWorker

from ..sql import connection_kept_between_cursors

STALL_SECONDS = 0.05
WATCH_SECONDS = STALL_SECONDS
WAITING_CPU_SHARE = 0.5
HEARTBEAT_SECONDS = 1.0
SOCKET_TIMEOUT = float(os.environ.get('ODOO_HTTP_SOCKET_TIMEOUT') or 2)


class Admission:
    """How many threads may serve at once: one, plus one per request that has run longer than
    ``stall`` and was waiting when ``widen`` last looked."""

    def __init__(self, limit: int, stall: float = STALL_SECONDS) -> None:
        self.limit = limit
        self.stall = stall
        self.allowed = 1
        self._started: dict[int, float | None] = {}  # thread -> start of its request, None while accepting
        self._clients: dict[int, socket.socket] = {}  # thread -> connection of its request
        self._looked: dict[int, tuple[float, float]] = {}  # thread -> (time, its CPU time) at the last look
        self._waiting: set[int] = set()  # threads whose request was waiting at the last look
        self._changed = threading.Condition()

    def enter(self) -> None:
        """Waits for a free place; the thread then accepts the next connection."""
        with self._changed:
            while len(self._started) >= self.allowed:
                self._changed.wait()
            self._started[threading.get_ident()] = None

    def begin(self, client: socket.socket) -> None:
        with self._changed:
            self._started[threading.get_ident()] = time.monotonic()
            self._clients[threading.get_ident()] = client

    def leave(self) -> None:
        """Gives the place back; the thread takes it again at once if the admission allows."""
        ident = threading.get_ident()
        with self._changed:
            del self._started[ident]
            self._clients.pop(ident, None)
            self._looked.pop(ident, None)
            self._waiting.discard(ident)
            self.allowed = min(self.allowed, len(self._waiting) + 1)

    def widen(self) -> None:
        """One more place for each stalled request."""
        with self._changed:
            self._look()
            wanted = min(self.limit, len(self._waiting) + 1)
            if wanted > self.allowed:
                self.allowed = wanted
                self._changed.notify_all()

    @property
    def serving(self) -> int:
        with self._changed:
            return sum(started is not None for started in self._started.values())

    def clients(self) -> list[socket.socket]:
        with self._changed:
            return list(self._clients.values())

    def longest(self) -> float:
        """Seconds the oldest request in progress has been running (0 without one)."""
        with self._changed:
            started = [begun for begun in self._started.values() if begun is not None]
        return time.monotonic() - min(started) if started else 0.0

    def _look(self) -> None:
        """Notes which requests past ``stall`` used less than ``WAITING_CPU_SHARE`` of the processor
        since the previous look."""
        now = time.monotonic()
        for ident, started in self._started.items():
            if started is None:
                continue
            cpu = time.clock_gettime(time.pthread_getcpuclockid(ident))
            before = self._looked.get(ident)
            self._looked[ident] = (now, cpu)
            if before is not None and now - started > self.stall \
                    and cpu - before[1] < WAITING_CPU_SHARE * (now - before[0]):
                self._waiting.add(ident)
            else:
                self._waiting.discard(ident)


class AdmissionWorker(SyncWorker):
    """The sync worker's way of serving, in up to ``cfg.threads`` threads let in by an ``Admission``."""

    def run(self) -> None:
        self.admission = Admission(max(self.cfg.threads, 1))
        for listener in self.sockets:
            listener.setblocking(False)
        for number in range(self.admission.limit):
            listener = self.sockets[number % len(self.sockets)]
            threading.Thread(target=self._serve, args=(listener,), name=f'http-{number}', daemon=True).start()
        heartbeat = 0.0
        while self.alive and self.is_parent_alive():
            if time.monotonic() - heartbeat > HEARTBEAT_SECONDS and self.admission.longest() < self.cfg.timeout:
                self.notify()
                heartbeat = time.monotonic()
            self.admission.widen()
            time.sleep(WATCH_SECONDS)
        deadline = time.monotonic() + self.cfg.graceful_timeout
        while self.admission.serving and time.monotonic() < deadline:
            self.notify()
            time.sleep(WATCH_SECONDS)

    def handle_abort(self, sig: int, frame: Any) -> None:
        """The arbiter ends the worker: the requests in progress answer 500, as a sync worker's would,
        and no thread takes a new connection (the next worker will)."""
        self.alive = False
        for client in self.admission.clients():
            with contextlib.suppress(OSError):
                util.write_error(client, 500, 'Internal Server Error', '')
                util.close_graceful(client)
        super().handle_abort(sig, frame)

    def handle_request(self, listener: socket.socket, req: Any, client: socket.socket, addr: Any) -> None:
        super().handle_request(listener, req, client, addr)
        if nothing_more_to_read(req, client):
            client.close()  # the close gunicorn then makes finds it closed

    def _serve(self, listener: socket.socket) -> None:
        with connection_kept_between_cursors():  # a serving thread's requests reuse its connection
            self._serve_requests(listener)

    def _serve_requests(self, listener: socket.socket) -> None:
        while self.alive:
            self.admission.enter()
            try:
                client, addr = self._accept(listener)
                if client is None:
                    continue
                self.admission.begin(client)
                client.settimeout(SOCKET_TIMEOUT)  # accept() made it non-inheritable already
                if sends_within(client, SOCKET_TIMEOUT):
                    self.handle(listener, client, addr)
                else:
                    client.close()
            except OSError as exc:
                if exc.errno not in (errno.EAGAIN, errno.ECONNABORTED, errno.EWOULDBLOCK, errno.EINTR):
                    raise
            finally:
                self.admission.leave()

    def _accept(self, listener: socket.socket) -> tuple[socket.socket | None, Any]:
        """The next waiting connection; else, once one arrives within ``WATCH_SECONDS``, that one
        (None when none came or the worker is ending). Under load one is always waiting."""
        if not self.alive:
            return None, None
        try:
            return listener.accept()
        except BlockingIOError:
            ready, _, _ = select.select([listener], [], [], WATCH_SECONDS)
            if not ready or not self.alive:
                return None, None
            return listener.accept()


def sends_within(client: socket.socket, seconds: float) -> bool:
    """Whether ``client`` sends something (or closes) within ``seconds``."""
    ready, _, _ = select.select([client], [], [], seconds)
    return bool(ready)


def nothing_more_to_read(req: Any, client: socket.socket) -> bool:
    """Whether the client can have sent nothing past the request ``req``: its declared body read
    to the end, nothing read ahead, and nothing waiting on ``client``."""
    body = req.body.reader
    if not isinstance(body, LengthReader) or body.length or req.unreader.take_buffered():
        return False
    if not sends_within(client, 0):
        return True
    try:
        return not client.recv(1, socket.MSG_PEEK)
    except OSError:
        return False
