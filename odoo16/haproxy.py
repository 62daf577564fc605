"""HAProxy's queue in front of Odoo 16's workers as ``etc/haproxy/`` ships it, on ports of one's choosing.

``site(listen, http_port, workers)`` is the shipped file for Odoo's ``http_port`` and its
``workers``; ``Queue(directory, site_text, listen)`` runs it in a foreground HAProxy whose files all
live in ``directory``, and ``Queue.stats()`` reads its figures from its statistics socket.
"""
from __future__ import annotations

import csv
import socket
from pathlib import Path

from odoo16.foreground import Foreground, shipped_with, system_executable

SITE = Path(__file__).resolve().parent.parent / 'etc' / 'haproxy' / 'ruvo-odoo16.cfg'
BACKEND, SERVER = 'odoo_workers', 'odoo'
SHIPPED_WORKERS = 4  # the workers of docs/deployment.md, which the shipped maxconn is made for


def requests_at_once(workers: int) -> int:
    """The requests HAProxy passes Odoo at once: one in each worker and one waiting for each."""
    return 2 * workers


def site(listen: int, http_port: int, workers: int) -> str:
    return shipped_with(SITE, {
        'bind 127.0.0.1:8070': f'bind 127.0.0.1:{listen}',
        f'server odoo 127.0.0.1:8069 maxconn {requests_at_once(SHIPPED_WORKERS)} ':
            f'server odoo 127.0.0.1:{http_port} maxconn {requests_at_once(workers)} ',
    })


class Queue(Foreground):
    """A foreground HAProxy serving ``site_text``; what Debian's global section sets up for the
    system's HAProxy (logging, the statistics socket) is here this directory's."""

    def __init__(self, directory: Path, site_text: str, listen: int):
        directory.mkdir(parents=True, exist_ok=True)
        self.socket = directory / 'haproxy.sock'
        (directory / 'global.cfg').write_text(
            'global\n    maxconn 4096\n'
            # Server state changes and the requests logged as errors; the others are not written.
            '    log stderr format raw local0 notice\n'
            f'    stats socket {self.socket} mode 600 level user\n', encoding='utf-8')
        (directory / 'site.cfg').write_text(site_text, encoding='utf-8')
        haproxy = system_executable('haproxy')
        if not haproxy:
            raise RuntimeError('no haproxy (make proxies)')
        files = ['-f', str(directory / 'global.cfg'), '-f', str(directory / 'site.cfg')]
        super().__init__('haproxy', [haproxy, '-db', '-p', str(directory / 'haproxy.pid'), *files],
                         [haproxy, '-c', '-q', *files], listen, directory / 'haproxy.log')

    def stats(self, proxy: str = BACKEND, server: str = SERVER) -> dict[str, str]:
        """The line of ``show stat`` for ``server`` of ``proxy`` (``qcur``, ``qmax``, ``scur``,
        ``smax``, ``slim``, ``econ``, ``hrsp_5xx``…)."""
        with socket.socket(socket.AF_UNIX) as connection:
            connection.connect(str(self.socket))
            connection.sendall(b'show stat\n')
            answer = b''.join(iter(lambda: connection.recv(65536), b'')).decode()
        rows = csv.DictReader(answer.lstrip('# ').splitlines())
        return next(row for row in rows if row['pxname'] == proxy and row['svname'] == server)
