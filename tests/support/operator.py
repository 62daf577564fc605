"""The operator command run as staff run it: ``python -m odoo ruvo …`` in a process of its own."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

ADDONS = Path(__file__).resolve().parents[2] / 'addons'


class OperatorCommand:
    """Runs ``ruvo`` sub-commands in ``workdir`` against the database of ``db_url``, named in a configuration file."""

    def __init__(self, workdir: Path, db_url: str) -> None:
        self.workdir = workdir
        self.conf = workdir / 'server.conf'
        self.conf.write_text(f'[options]\ndb_url = {db_url}\n', encoding='utf-8')
        self.environ = {key: value for key, value in os.environ.items() if not key.startswith('ODOO_')}
        self.environ['ODOO_ADDONS_PATH'] = str(ADDONS)

    def command(self, args: tuple[str, ...], conf: bool) -> list[str]:
        return [sys.executable, '-m', 'odoo', 'ruvo', *(['-c', str(self.conf)] if conf else []), *args]

    def __call__(self, *args: str, conf: bool = True) -> subprocess.CompletedProcess:
        """The finished process (``conf=False``: without ``-c``)."""
        return subprocess.run(self.command(args, conf), cwd=self.workdir, env=self.environ, capture_output=True,
                              text=True, timeout=120)

    def start(self, *args: str) -> subprocess.Popen:
        """The running process, its output and errors on pipes."""
        return subprocess.Popen(self.command(args, True), cwd=self.workdir, env=self.environ, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
