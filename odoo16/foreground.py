"""The proxies of ``etc/`` run for the tests and the benchmark: as any user, in the foreground, from a
directory of their own, on ports of one's choosing.

``shipped_with(path, replacements)`` is a shipped file with its addresses replaced; ``Foreground``
runs a server and knows when it is up; ``system_executable`` finds one.
"""
from __future__ import annotations

import shutil
import socket
import subprocess
import time
from pathlib import Path

STARTUP_SECONDS = 20


class Foreground:
    """``command`` in a session of its own, its output in ``log_file``; up once it accepts on ``port``.
    ``check`` tests its configuration first."""

    def __init__(self, name: str, command: list[str], check: list[str], port: int, log_file: Path):
        self.name, self.command, self.check, self.port, self.log_file = name, command, check, port, log_file
        self.process: subprocess.Popen | None = None

    def start(self) -> None:
        checked = subprocess.run(self.check, capture_output=True, text=True)
        if checked.returncode:
            raise RuntimeError(f'{self.name} refused its configuration:\n{checked.stdout}{checked.stderr}')
        with open(self.log_file, 'ab') as log:
            self.process = subprocess.Popen(self.command, stdout=log, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        deadline = time.monotonic() + STARTUP_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                socket.create_connection(('127.0.0.1', self.port), 1).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise RuntimeError(f'{self.name} did not come up:\n{self.log()}')

    def stop(self) -> None:
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def log(self) -> str:
        return self.log_file.read_text(encoding='utf-8', errors='replace') if self.log_file.exists() else ''


def system_executable(name: str) -> str | None:
    """``name`` on PATH, or in /usr/sbin where Debian puts the servers (not on a user's PATH)."""
    return shutil.which(name) or shutil.which(name, path='/usr/sbin')


def shipped_with(path: Path, replacements: dict[str, str]) -> str:
    """The file shipped at ``path`` with each of its lines ``replacements`` names (once each) replaced."""
    text = path.read_text(encoding='utf-8')
    for shipped, wanted in replacements.items():
        if text.count(shipped) != 1:
            raise ValueError(f'{path} names "{shipped}" {text.count(shipped)} times, not once')
        text = text.replace(shipped, wanted)
    return text
