"""nginx in front of a local Odoo 16 as ``etc/nginx/`` ships it, on ports of one's choosing.

``site(listen, queue_port, gevent_port)`` is the shipped site with its three addresses replaced
(HAProxy's queue in front of Odoo's workers, and Odoo's long-polling port); ``Proxy(directory,
site_text, listen)`` runs that site in a foreground nginx whose files all live in ``directory``.
"""
from __future__ import annotations

import os
import pwd
from pathlib import Path

from odoo16.foreground import Foreground, shipped_with, system_executable

ETC = Path(__file__).resolve().parent.parent / 'etc' / 'nginx'
SITE = ETC / 'ruvo-odoo16.conf'
FORWARDED = ETC / 'ruvo-forwarded.conf'


def site(listen: int, queue_port: int, gevent_port: int, forwarded: Path = FORWARDED) -> str:
    return shipped_with(SITE, {
        'listen 80;': f'listen 127.0.0.1:{listen};',
        'server 127.0.0.1:8070;': f'server 127.0.0.1:{queue_port};',
        'server 127.0.0.1:8072;': f'server 127.0.0.1:{gevent_port};',
    }).replace('/etc/nginx/ruvo-forwarded.conf', str(forwarded))


class Proxy(Foreground):
    """A foreground nginx (master and ``workers`` processes) serving ``site_text``."""

    def __init__(self, directory: Path, site_text: str, listen: int, workers: int = 1):
        directory.mkdir(parents=True, exist_ok=True)
        (directory / 'site.conf').write_text(site_text, encoding='utf-8')
        # A root master hands its workers to another user: keep them this user's, who owns the directory.
        user = f'user {pwd.getpwuid(os.geteuid()).pw_name};\n' if os.geteuid() == 0 else ''
        temp = ''.join(f'    {kind}_temp_path {directory / kind};\n'
                       for kind in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'))
        conf = directory / 'nginx.conf'
        conf.write_text(
            f'{user}worker_processes {workers};\npid {directory / "nginx.pid"};\n'
            'events {\n    worker_connections 4096;\n}\n'
            f'http {{\n    access_log off;\n{temp}    include {directory / "site.conf"};\n}}\n', encoding='utf-8')
        nginx = system_executable('nginx')
        if not nginx:
            raise RuntimeError('no nginx (make proxies)')
        command = [nginx, '-p', str(directory), '-c', str(conf), '-e', str(directory / 'error.log')]
        super().__init__('nginx', [*command, '-g', 'daemon off;'], [*command, '-t', '-q'], listen,
                         directory / 'error.log')
