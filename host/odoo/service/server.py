"""Serving the WSGI application: gunicorn worker processes (``worker.AdmissionWorker``).

One worker or several, each serving up to ``THREADS_PER_WORKER`` requests at a time, so
a request waiting on an outside call does not hold up the others. The werkzeug server
remains for serving from a thread of a test process. The application logs one line
per request itself, through the ``werkzeug`` logger as Odoo's server does, so the
servers' own access logs stay off (they would repeat it).
"""
from __future__ import annotations

import gc
import logging
import sys
import time
from collections.abc import Callable
from typing import Any

import werkzeug.serving

from ..tools import config
from .cron import CronProcess

_logger = logging.getLogger(__name__)
THREADS_PER_WORKER = 16
WORKER_CLASS = 'odoo.service.worker.AdmissionWorker'
LOG_FORMAT = '%(asctime)s %(process)d %(levelname)s %(name)s: %(message)s'


class RequestHandler(werkzeug.serving.WSGIRequestHandler):
    """werkzeug's handler without its access log line."""

    def log_request(self, code: int | str = '-', size: int | str = '-') -> None:
        pass


def threaded_server(app: Callable, host: str, port: int) -> werkzeug.serving.BaseWSGIServer:
    """A bound, not yet serving, multi-threaded HTTP server for ``app`` (port 0: any free port)."""
    return werkzeug.serving.make_server(host, port, app, threaded=True, request_handler=RequestHandler)


def run_workers(app_factory: Callable[[], Callable], host: str, port: int, workers: int,
                keep_alive: Callable[[], None] = lambda: None) -> None:
    """Serves with ``workers`` gunicorn processes of ``THREADS_PER_WORKER`` threads, until SIGINT
    or SIGTERM; each process builds its own application after the fork. A worker with a request
    running for more than ``limit_time_real`` seconds is killed and replaced. ``keep_alive`` runs in
    the master at each turn of its loop, where it keeps its workers (the cron process's)."""
    from gunicorn.app.base import BaseApplication
    from gunicorn.arbiter import Arbiter

    class KeepingArbiter(Arbiter):
        def manage_workers(self) -> None:
            super().manage_workers()
            keep_alive()

    class WorkerServer(BaseApplication):
        def load_config(self) -> None:
            options: dict[str, Any] = {'bind': f'{host}:{port}', 'workers': workers, 'worker_class': WORKER_CLASS,
                                       'threads': THREADS_PER_WORKER, 'control_socket_disable': True,
                                       'accesslog': None, 'preload_app': False,
                                       'timeout': int(config['limit_time_real'])}
            for key, value in options.items():
                self.cfg.set(key, value)

        def load(self) -> Callable:
            return app_factory()

        def run(self) -> None:
            KeepingArbiter(self).run()

    _logger.info('HTTP service (gunicorn, %s workers of %s threads) running on http://%s:%s',
                 workers, THREADS_PER_WORKER, host, port)
    WorkerServer().run()


def load_server() -> Any:
    """The registry of the configured database: the ``server_wide_modules`` and ``init``
    addons loaded, the data of the ``init`` addons installed.

    What is loaded by then lives as long as the server: it is moved out of the garbage
    collector's reach (``gc.freeze``), so that a full collection, which a request that
    builds large replies sets off now and then, walks only what requests made, not the
    whole registry (and forked workers leave the inherited pages shared)."""
    import odoo
    registry = odoo.registry(config['db_name'] or None)
    gc.collect()
    gc.freeze()
    return registry


class LineFormatter(logging.Formatter):
    """``logging.Formatter`` that writes the date and time of a second once, not at every line, and
    formats a record without a traceback or stack in one step."""

    _second: tuple[int, str] = (-1, '')

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self._uses_time = self.usesTime()

    def format(self, record: logging.LogRecord) -> str:
        if record.exc_info or record.exc_text or record.stack_info:
            return super().format(record)
        record.message = record.getMessage()
        if self._uses_time:
            record.asctime = self.formatTime(record, self.datefmt)
        return self.formatMessage(record)

    def formatTime(self, record: logging.LogRecord, datefmt: str | None = None) -> str:
        if datefmt:
            return super().formatTime(record, datefmt)
        second, text = self._second
        if int(record.created) != second:
            second = int(record.created)
            text = time.strftime(self.default_time_format, self.converter(second))
            self._second = (second, text)
        return self.default_msec_format % (text, record.msecs)


class LineHandler(logging.StreamHandler):
    """``logging.StreamHandler`` that writes and flushes a line under the lock that ``handle`` holds
    already, rather than taking it again to flush."""

    def emit(self, record: logging.LogRecord) -> None:
        try:
            self.stream.write(self.format(record) + self.terminator)
            self.stream.flush()
        except RecursionError:
            raise
        except Exception:  # noqa: BLE001 - as logging's own handlers do
            self.handleError(record)


def configure_logging() -> None:
    """Log lines in ``LOG_FORMAT``; a record then notes nothing the format does not show (the
    caller's source line, the thread, the process and task names), which a request line would
    pay for at every request."""
    handler = LineHandler()
    handler.setFormatter(LineFormatter(LOG_FORMAT))
    logging.basicConfig(level=str(config['log_level']).upper(), handlers=[handler])
    logging._srcfile = None
    logging.logThreads = logging.logMultiprocessing = logging.logAsyncioTasks = False


def main(args: list[str]) -> None:
    """``serve``: parses the options, prepares the database and serves until interrupted.

    gunicorn workers and the cron process inherit the registry and open their own connections.
    """
    from ..http import Application
    rest = config.parse_config(args)
    if rest:
        sys.exit(f'serve: unknown arguments {" ".join(rest)}')
    configure_logging()
    registry = load_server()
    host, port, workers = config['http_interface'], int(config['http_port']), int(config['workers'])
    cron = CronProcess(registry, int(config['max_cron_threads']))
    run_workers(lambda: Application(registry), host, port, max(workers, 1), cron.keep_alive)
