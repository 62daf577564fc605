"""Serving the WSGI application: a threaded werkzeug server, or gunicorn worker processes.

The application logs one line per request itself, through the ``werkzeug`` logger as
Odoo's server does, so the servers' own access logs stay off (they would repeat it).
"""
from __future__ import annotations

import logging
import signal
import sys
from collections.abc import Callable
from typing import Any

import werkzeug.serving

from ..tools import config

_logger = logging.getLogger(__name__)
LOG_FORMAT = '%(asctime)s %(process)d %(levelname)s %(name)s: %(message)s'


class RequestHandler(werkzeug.serving.WSGIRequestHandler):
    """werkzeug's handler without its access log line."""

    def log_request(self, code: int | str = '-', size: int | str = '-') -> None:
        pass


def threaded_server(app: Callable, host: str, port: int) -> werkzeug.serving.BaseWSGIServer:
    """A bound, not yet serving, multi-threaded HTTP server for ``app`` (port 0: any free port)."""
    return werkzeug.serving.make_server(host, port, app, threaded=True, request_handler=RequestHandler)


def run_threaded(app: Callable, host: str, port: int) -> None:
    """Serves until SIGINT or SIGTERM."""
    server = threaded_server(app, host, port)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    _logger.info('HTTP service (werkzeug) running on http://%s:%s', host, server.server_port)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        _logger.info('HTTP service stopped')


def run_prefork(app_factory: Callable[[], Callable], host: str, port: int, workers: int) -> None:
    """Serves with ``workers`` gunicorn processes; each builds its own application after the fork.
    A worker busy with one request for more than ``limit_time_real`` seconds is killed and replaced."""
    from gunicorn.app.base import BaseApplication

    class PreforkServer(BaseApplication):
        def load_config(self) -> None:
            options: dict[str, Any] = {'bind': f'{host}:{port}', 'workers': workers, 'worker_class': 'sync',
                                       'accesslog': None, 'preload_app': False,
                                       'timeout': int(config['limit_time_real'])}
            for key, value in options.items():
                self.cfg.set(key, value)

        def load(self) -> Callable:
            return app_factory()

    _logger.info('HTTP service (gunicorn, %s workers) running on http://%s:%s', workers, host, port)
    PreforkServer().run()


def load_server() -> Any:
    """The registry of the configured database: the ``server_wide_modules`` and ``init``
    addons loaded, the data of the ``init`` addons installed."""
    import odoo
    return odoo.registry(config['db_name'] or None)


def main(args: list[str]) -> None:
    """``serve``: parses the options, prepares the database and serves until interrupted.

    gunicorn workers inherit the registry and open their own connections.
    """
    from ..http import Application
    rest = config.parse_config(args)
    if rest:
        sys.exit(f'serve: unknown arguments {" ".join(rest)}')
    logging.basicConfig(level=str(config['log_level']).upper(), format=LOG_FORMAT)
    registry = load_server()
    host, port, workers = config['http_interface'], int(config['http_port']), int(config['workers'])
    if workers <= 1:
        run_threaded(Application(registry), host, port)
    else:
        run_prefork(lambda: Application(registry), host, port, workers)
