"""Debian's Chromium under Playwright, for the browser tests of the demo page.

Chromium comes from the system (``make browser`` installs Debian's package),
never from Playwright's own download. It is found in ``CHROMIUM`` or on PATH.
Without it the browser tests are skipped, except under CI, where a missing
install step must fail the run.
"""
from __future__ import annotations

import os
import shutil
from urllib.parse import urlsplit

LAUNCH_ARGS = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
]
LOOPBACK = {'127.0.0.1', 'localhost', '::1'}


def chromium_executable() -> str | None:
    """``CHROMIUM`` if set, else ``chromium`` on PATH, else None."""
    return os.environ.get('CHROMIUM') or shutil.which('chromium')


def missing_chromium_reason() -> str:
    return 'no Chromium: run `make browser` (installs Debian\'s chromium) or set CHROMIUM'


def in_ci() -> bool:
    return os.environ.get('CI', '').lower() == 'true'


def launch(playwright, executable: str):
    """A headless Chromium with background networking off."""
    return playwright.chromium.launch(executable_path=executable, headless=True, args=LAUNCH_ARGS)


def keep_to_loopback(context) -> list[str]:
    """Aborts every request of ``context`` that leaves 127.0.0.1; returns the refused URLs."""
    refused: list[str] = []

    def guard(route) -> None:
        url = route.request.url
        if urlsplit(url).scheme in ('data', 'blob') or urlsplit(url).hostname in LOOPBACK:
            route.continue_()
        else:
            refused.append(url)
            route.abort()

    context.route('**/*', guard)
    return refused
