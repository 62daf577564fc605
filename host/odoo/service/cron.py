"""The server's cron threads: each runs the database's due ``ir.cron`` jobs, as Odoo 16's do.

A thread looks for due jobs when it starts, then every ``SLEEP_INTERVAL`` seconds, and at once when
a job is triggered: by a transaction of its own process, or on PostgreSQL by any process (Odoo's
``NOTIFY cron_trigger``). ``serve`` runs ``max_cron_threads`` of them in a process of their own
beside the HTTP workers (``CronProcess``), as Odoo's prefork server runs its cron workers.
"""
from __future__ import annotations

import logging
import os
import signal
import threading
from typing import Any

from ..addons.base.models.ir_cron import WAKEUP

_logger = logging.getLogger(__name__)
SLEEP_INTERVAL = 60  # seconds between two looks when nothing is triggered
LISTEN_STEP = 1.0  # seconds a thread waits at a time, so that it stops soon when asked


class CronThread(threading.Thread):
    """Runs the due jobs of ``registry`` until ``stop()``."""

    def __init__(self, registry: Any, number: int) -> None:
        super().__init__(name=f'odoo.service.cron.cron{number}', daemon=True)
        self.registry = registry
        self._stopping = threading.Event()

    def stop(self) -> None:
        self._stopping.set()
        WAKEUP.set()

    def run(self) -> None:
        listener = self._listen()
        try:
            while not self._stopping.is_set():
                try:
                    self.registry['ir.cron']._process_jobs(self.registry.db_name)
                except Exception:
                    _logger.exception('cron thread failed; it goes on at its next look')
                self._wait(listener)
        finally:
            if listener is not None:
                listener.close()

    def _listen(self) -> Any:
        """A PostgreSQL connection listening on ``cron_trigger``; None on SQLite."""
        if self.registry.dialect != 'postgresql':
            return None
        import psycopg
        url = self.registry.engine.url.set(drivername='postgresql')
        connection = psycopg.connect(url.render_as_string(hide_password=False), autocommit=True)
        connection.execute('LISTEN cron_trigger')
        return connection

    def _wait(self, listener: Any) -> None:
        waited = 0.0
        while waited < SLEEP_INTERVAL and not self._stopping.is_set():
            if WAKEUP.is_set():
                WAKEUP.clear()
                return
            if listener is None:
                WAKEUP.wait(LISTEN_STEP)
            elif any(True for _ in listener.notifies(timeout=LISTEN_STEP, stop_after=1)):
                return
            waited += LISTEN_STEP


def start_cron_threads(registry: Any, count: int) -> list[CronThread]:
    threads = [CronThread(registry, number) for number in range(count)]
    for thread in threads:
        thread.start()
    return threads


class CronProcess:
    """The process of ``count`` cron threads beside the HTTP workers, kept alive by the server's master
    (``keep_alive`` at each turn of its loop), as Odoo's prefork server keeps its cron workers: a
    cron process that died (killed, out of memory) is started again."""

    def __init__(self, registry: Any, count: int) -> None:
        self.registry, self.count = registry, count
        self.pid = 0

    def keep_alive(self) -> None:
        if self.count <= 0 or (self.pid and self._alive()):
            return
        self.pid = os.fork()
        if not self.pid:
            self._run()

    def _alive(self) -> bool:
        try:
            os.kill(self.pid, 0)  # the master reaps its children: a dead one is soon gone
        except ProcessLookupError:
            return False
        return True

    def _run(self) -> None:
        """The cron process: its threads until SIGTERM or SIGINT, or until its parent is gone."""
        stopping = threading.Event()
        signal.set_wakeup_fd(-1)
        for signum in (signal.SIGHUP, signal.SIGQUIT, signal.SIGCHLD, signal.SIGUSR1, signal.SIGUSR2,
                       signal.SIGWINCH, signal.SIGTTIN, signal.SIGTTOU):
            signal.signal(signum, signal.SIG_DFL)
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, lambda *_: stopping.set())
        parent = os.getppid()
        _logger.info('cron process running %s cron threads', self.count)
        threads = start_cron_threads(self.registry, self.count)
        while not stopping.wait(1.0) and os.getppid() == parent:
            pass
        for thread in threads:
            thread.stop()
        for thread in threads:
            thread.join(SLEEP_INTERVAL)
        os._exit(0)
