"""The operator command run as staff run it: ``python -m odoo --addons-path=… ruvo -c FILE …``."""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path

ADDONS = Path(__file__).resolve().parents[2] / 'addons'


class OperatorCommand:
    """Runs ``ruvo`` sub-commands in ``workdir`` with a configuration file holding ``options``."""

    def __init__(self, workdir: Path, options: dict[str, object]) -> None:
        self.workdir = workdir
        self.conf = workdir / 'server.conf'
        self.conf.write_text('[options]\n' + ''.join(f'{key} = {value}\n' for key, value in options.items()),
                             encoding='utf-8')

    def command(self, args: tuple[str, ...], conf: bool) -> list[str]:
        return [sys.executable, '-m', 'odoo', f'--addons-path={ADDONS}', 'ruvo',
                *(['-c', str(self.conf)] if conf else []), *args]

    def __call__(self, *args: str, conf: bool = True) -> subprocess.CompletedProcess:
        """The finished process (``conf=False``: without ``-c``)."""
        return subprocess.run(self.command(args, conf), cwd=self.workdir, capture_output=True, text=True,
                              timeout=120)

    def start(self, *args: str) -> subprocess.Popen:
        """The running process, its output and errors on pipes."""
        return subprocess.Popen(self.command(args, True), cwd=self.workdir, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
