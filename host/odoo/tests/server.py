"""``ServerThread``: the real WSGI application served over real HTTP in a background thread."""
from __future__ import annotations

import threading
from typing import Any

from ..http import Application
from ..service.server import threaded_server


class ServerThread:
    """Serves ``Application(registry)`` on ``host`` (port 0: a free port) until ``stop()``."""

    def __init__(self, registry: Any, host: str = '127.0.0.1', port: int = 0) -> None:
        self.application = Application(registry)
        self._server = threaded_server(self.application, host, port)
        self._thread = threading.Thread(target=self._server.serve_forever, name='odoo.http', daemon=True)
        self.host, self.port = host, self._server.server_port

    @property
    def url(self) -> str:
        return f'http://{self.host}:{self.port}'

    def start(self) -> ServerThread:
        self._thread.start()
        return self

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def __enter__(self) -> ServerThread:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()
