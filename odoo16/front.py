"""What stands in front of Odoo 16 as ``etc/`` ships it: nginx for the clients, HAProxy's queue
between nginx and Odoo's workers, the long-polling path from nginx straight to Odoo's gevent port.

``Front(directory, ports, workers)`` runs both on ``ports['nginx']`` and ``ports['queue']`` for an
Odoo on ``ports['http']`` and ``ports['gevent']`` with ``workers`` workers; ``url`` is nginx's.
"""
from __future__ import annotations

from pathlib import Path

from odoo16 import haproxy, nginx


class Front:
    def __init__(self, directory: Path, ports: dict[str, int], workers: int):
        self.url = f'http://127.0.0.1:{ports["nginx"]}'
        self.queue = haproxy.Queue(directory / 'haproxy', haproxy.site(ports['queue'], ports['http'], workers),
                                   ports['queue'])
        self.proxy = nginx.Proxy(directory / 'nginx', nginx.site(ports['nginx'], ports['queue'], ports['gevent']),
                                 ports['nginx'])

    def start(self) -> None:
        self.queue.start()
        try:
            self.proxy.start()
        except Exception:
            self.queue.stop()
            raise

    def stop(self) -> None:
        self.proxy.stop()
        self.queue.stop()
