"""Fixtures of the stand-in's own tests: a throw-away database (SQLite, or PostgreSQL when
``TESSAVIN_TEST_DB=postgresql``) and a registry of the record layer's test models."""
from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import odoo.addons
from odoo import SUPERUSER_ID, api
from odoo.modules.registry import Registry
from tests.support.database import chosen_kind, throwaway_database

MODELS_FIXTURE = str(Path(__file__).parent / 'models_fixture')
TEST_TABLES = ('test_order_line', 'test_order', 'test_partner', 'test_tag', 'test_country', 'ir_sequence',
               'ir_config_parameter')


@pytest.fixture(scope='session')
def db_url(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """The URL of an empty database for the session, dropped after it."""
    with throwaway_database(chosen_kind(), tmp_path_factory.mktemp('host-db')) as url:
        yield url


def _open_registry(db_url: str, *addons: str) -> Registry:
    if MODELS_FIXTURE not in odoo.addons.__path__:
        odoo.addons.__path__.append(MODELS_FIXTURE)
    return Registry(db_url, list(addons))


@pytest.fixture(scope='session')
def open_registry() -> Any:
    """``open_registry(db_url, *addons)``: a new registry of the test addons on ``db_url``."""
    return _open_registry


@pytest.fixture(scope='session')
def orm_registry(db_url: str) -> Iterator[Registry]:
    registry = _open_registry(db_url, 'orm_models')
    yield registry
    registry.close()


@pytest.fixture
def orm_env(orm_registry: Registry) -> Iterator[api.Environment]:
    """A superuser environment on a cursor that is rolled back after the test."""
    cr = orm_registry.cursor()
    try:
        yield api.Environment(cr, SUPERUSER_ID, {})
    finally:
        cr.close()


@pytest.fixture
def committed(orm_registry: Registry) -> Iterator[Any]:
    """``committed(func)`` runs ``func(env)`` in a transaction of its own and commits it;
    the test models' records are deleted after the test."""
    def run(func: Any) -> Any:
        return orm_registry.in_transaction(lambda cr: func(api.Environment(cr, SUPERUSER_ID, {})))
    yield run

    def wipe(cr: Any) -> None:
        for table in TEST_TABLES:
            cr.execute(f'DELETE FROM {table}')
    orm_registry.in_transaction(wipe)
