"""nginx in front of a local Odoo 16 as ``etc/nginx/`` ships it, on ports of one's choosing.

``site(listen, http_port, gevent_port)`` is the shipped site with its three addresses
replaced; ``Proxy(directory, site_text)`` runs that site in a foreground nginx whose
files all live in ``directory`` (for the tests and the benchmark, as any user).
"""
from __future__ import annotations

import os
import pwd
import shutil
import socket
import subprocess
import time
from pathlib import Path

ETC = Path(__file__).resolve().parent.parent / 'etc' / 'nginx'
SITE = ETC / 'ruvo-odoo16.conf'
FORWARDED = ETC / 'ruvo-forwarded.conf'
# The addresses the shipped site names, as Odoo's defaults and the usual port.
ADDRESSES = {'listen': 'listen 80;', 'http': 'server 127.0.0.1:8069;', 'gevent': 'server 127.0.0.1:8072;'}
STARTUP_SECONDS = 20


def site(listen: int, http_port: int, gevent_port: int, forwarded: Path = FORWARDED) -> str:
    text = SITE.read_text(encoding='utf-8')
    for key, wanted in {'listen': f'listen 127.0.0.1:{listen};', 'http': f'server 127.0.0.1:{http_port};',
                        'gevent': f'server 127.0.0.1:{gevent_port};'}.items():
        if text.count(ADDRESSES[key]) != 1:
            raise ValueError(f'{SITE} names "{ADDRESSES[key]}" {text.count(ADDRESSES[key])} times, not once')
        text = text.replace(ADDRESSES[key], wanted)
    return text.replace('/etc/nginx/ruvo-forwarded.conf', str(forwarded))


def executable() -> str | None:
    return shutil.which('nginx') or shutil.which('nginx', path='/usr/sbin')


class Proxy:
    """A foreground nginx (master and ``workers`` processes) serving ``site_text``."""

    def __init__(self, directory: Path, site_text: str, listen: int, workers: int = 1):
        self.directory, self.listen = directory, listen
        directory.mkdir(parents=True, exist_ok=True)
        (directory / 'site.conf').write_text(site_text, encoding='utf-8')
        # A root master hands its workers to another user: keep them this user's, who owns the directory.
        user = f'user {pwd.getpwuid(os.geteuid()).pw_name};\n' if os.geteuid() == 0 else ''
        temp = ''.join(f'    {kind}_temp_path {directory / kind};\n'
                       for kind in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'))
        self.conf = directory / 'nginx.conf'
        self.conf.write_text(
            f'{user}worker_processes {workers};\npid {directory / "nginx.pid"};\n'
            'events {\n    worker_connections 4096;\n}\n'
            f'http {{\n    access_log off;\n{temp}    include {directory / "site.conf"};\n}}\n', encoding='utf-8')
        self.error_log = directory / 'error.log'
        self.process: subprocess.Popen | None = None

    def command(self, *extra: str) -> list[str]:
        nginx = executable()
        if not nginx:
            raise RuntimeError('no nginx (make nginx)')
        return [nginx, '-p', str(self.directory), '-c', str(self.conf), '-e', str(self.error_log), *extra]

    def check(self) -> None:
        subprocess.run(self.command('-t', '-q'), check=True, capture_output=True)

    def start(self) -> None:
        self.check()
        self.process = subprocess.Popen(self.command('-g', 'daemon off;'), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + STARTUP_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                socket.create_connection(('127.0.0.1', self.listen), 1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError(f'nginx did not come up:\n{self.log()}')

    def stop(self) -> None:
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def log(self) -> str:
        return self.error_log.read_text(encoding='utf-8', errors='replace') if self.error_log.exists() else ''
