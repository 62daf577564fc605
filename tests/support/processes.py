"""Server processes started by the tests: a free port, waiting until one answers, stopping it."""
from __future__ import annotations

import socket
import subprocess
import time

import requests

STARTUP_SECONDS = 60


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def wait_until_up(url, process):
    deadline = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < deadline and process.poll() is None:
        try:
            return requests.get(url, timeout=5)
        except requests.ConnectionError:
            time.sleep(0.2)
    raise AssertionError(f'the server did not come up: {process.communicate(timeout=10)}')


def stop(process):
    """Ends the server; its log."""
    if process.poll() is None:
        process.terminate()
    return process.communicate(timeout=30)[1]
