"""The ``web_probe`` test addon on a throw-away database, served over real HTTP.

``probe`` is module-scoped: each test module that imports it gets a database of its
own (SQLite, or PostgreSQL with ``TESSAVIN_TEST_DB=postgresql``).
"""
from __future__ import annotations

import contextlib
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
import requests

import odoo
import odoo.addons
from odoo.modules.loading import install_addons
from odoo.modules.registry import Registry
from odoo.tests.server import ServerThread

from tests.support.database import chosen_kind, throwaway_database

FIXTURE_ADDONS = Path(__file__).resolve().parent / 'addons_fixture'
TIMEOUT = 30


class Probe:
    """A client of the probe server, and cursors on its database."""

    def __init__(self, registry: Registry, url: str) -> None:
        self.registry = registry
        self.url = url
        self.session = requests.Session()

    def post(self, path: str, **kwargs: Any) -> requests.Response:
        return self.session.post(self.url + path, timeout=TIMEOUT, **kwargs)

    @contextlib.contextmanager
    def env(self) -> Iterator[odoo.api.Environment]:
        """A superuser Environment on a fresh cursor, committed when the block ends."""
        with self.registry.cursor() as cr:
            yield odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})

    def count_items(self, name: str) -> int:
        with self.env() as env:
            return env['web.probe.item'].search_count([('name', '=', name)])


@contextlib.contextmanager
def probe_registry(directory: Path, demo: bool = False) -> Iterator[Registry]:
    """A registry of ``web_probe`` with its data installed, on a database gone afterwards."""
    if str(FIXTURE_ADDONS) not in odoo.addons.__path__:
        odoo.addons.__path__.append(str(FIXTURE_ADDONS))
    with throwaway_database(chosen_kind(), directory) as db_url:
        registry = Registry(db_url, ['web_probe'])
        try:
            install_addons(registry, ['web_probe'], demo=demo)
            yield registry
        finally:
            registry.close()


@pytest.fixture(scope='module')
def probe(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Probe]:
    with probe_registry(tmp_path_factory.mktemp('probe')) as registry, ServerThread(registry) as server:
        client = Probe(registry, server.url)
        yield client
        client.session.close()
