"""Odoo 16's web client in headless Chromium: a page signed in as a given user, and screenshots."""
from __future__ import annotations

import contextlib
from collections.abc import Iterator
from pathlib import Path

from tests.support.browser import chromium_executable, keep_to_loopback, launch

ARTIFACTS = Path(__file__).resolve().parent.parent.parent / 'test-artifacts'
WAIT_MS = 30_000


@contextlib.contextmanager
def signed_in_page(url: str, login: str, password: str, timezone: str | None = None) -> Iterator[object]:
    """A page of the web client at ``url``, signed in at /web/login; no request leaves 127.0.0.1.
    ``timezone``: the browser's (the web client counts days in it), else the machine's."""
    from playwright.sync_api import sync_playwright
    with sync_playwright() as playwright:
        browser = launch(playwright, chromium_executable())
        context = browser.new_context(viewport={'width': 1280, 'height': 800},
                                      **({'timezone_id': timezone} if timezone else {}))
        refused = keep_to_loopback(context)
        page = context.new_page()
        page.set_default_timeout(WAIT_MS)
        page.goto(url + '/web/login')
        page.fill('input[name=login]', login)
        page.fill('input[name=password]', password)
        page.click('button[type=submit]')
        page.wait_for_selector('.o_main_navbar')
        yield page
        browser.close()
        assert refused == []


def screenshot(page, name: str) -> None:
    ARTIFACTS.mkdir(exist_ok=True)
    page.screenshot(path=str(ARTIFACTS / name), full_page=True)
