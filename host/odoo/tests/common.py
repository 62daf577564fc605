"""Odoo's test cases, usable from unittest and pytest, on the configured database.

``TransactionCase`` gives each test ``self.env`` on a cursor that is rolled back at
the end. ``HttpCase`` also serves the application over real HTTP, once per class; its
requests run on the test's cursor, one at a time, each in a savepoint, so they see
what the test arranged and leave nothing behind either.
"""
from __future__ import annotations

import threading
import unittest
from collections.abc import Callable
from typing import Any, ClassVar

import requests

from .server import ServerThread


class TransactionCase(unittest.TestCase):
    registry: ClassVar[Any]

    @classmethod
    def setUpClass(cls) -> None:
        import odoo
        super().setUpClass()
        cls.registry = odoo.registry()

    def setUp(self) -> None:
        from odoo import SUPERUSER_ID
        from odoo.api import Environment
        super().setUp()
        self.cr = self.registry.cursor()
        self.env = Environment(self.cr, SUPERUSER_ID, {})
        self.addCleanup(self.cr.close)  # closing rolls back


class TestCursorRegistry:
    """The registry as a test server sees it: requests share the test's cursor."""

    def __init__(self, registry: Any) -> None:
        self._registry = registry
        self._lock = threading.Lock()
        self.cr: Any = None

    def __getattr__(self, name: str) -> Any:
        return getattr(self._registry, name)

    def __getitem__(self, model_name: str) -> Any:
        return self._registry[model_name]

    def in_transaction(self, func: Callable[[Any], Any]) -> Any:
        with self._lock, self.cr.savepoint():
            return func(self.cr)


class HttpCase(TransactionCase):
    server: ClassVar[ServerThread]
    test_registry: ClassVar[TestCursorRegistry]

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.test_registry = TestCursorRegistry(cls.registry)
        cls.server = ServerThread(cls.test_registry).start()
        cls.addClassCleanup(cls.server.stop)

    def setUp(self) -> None:
        super().setUp()
        self.test_registry.cr = self.cr
        self.opener = requests.Session()
        self.addCleanup(self.opener.close)

    def base_url(self) -> str:
        return self.server.url

    def url_open(self, url: str, data: Any = None, files: Any = None, timeout: float = 10,
                 headers: dict | None = None, allow_redirects: bool = True) -> requests.Response:
        """GET ``url`` (a path is taken on this server), or POST when ``data`` or ``files`` are given."""
        if url.startswith('/'):
            url = self.base_url() + url
        method = self.opener.post if data or files else self.opener.get
        return method(url, data=data, files=files, timeout=timeout, headers=headers,
                      allow_redirects=allow_redirects)
