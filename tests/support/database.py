"""Throw-away databases for a test session: a SQLite file, or a PostgreSQL database.

PostgreSQL databases are named ``<prefix>test_<random>``, the prefix ``TESSAVIN_TEST_DB_PREFIX``
(default ``tessavin_``), so that two checkouts on one server keep to their own databases.
"""
from __future__ import annotations

import contextlib
import os
import re
import secrets
from collections.abc import Iterator
from pathlib import Path

import psycopg

POSTGRES_SERVER = 'postgresql://postgres@127.0.0.1:5432'
KINDS = ('sqlite', 'postgresql')
PREFIX_VARIABLE = 'TESSAVIN_TEST_DB_PREFIX'
# Lower-case, so that PostgreSQL folds no name it is given unquoted; short enough for 63 bytes.
PREFIX_FORM = re.compile(r'[a-z_][a-z0-9_]{0,39}')


def chosen_kind() -> str:
    """The database kind named by ``TESSAVIN_TEST_DB`` (default ``sqlite``)."""
    kind = os.environ.get('TESSAVIN_TEST_DB', 'sqlite').strip().lower()
    if kind not in KINDS:
        raise ValueError(f'TESSAVIN_TEST_DB must be one of {KINDS}, not {kind!r}')
    return kind


def database_prefix() -> str:
    """The prefix of the test databases' names, from ``TESSAVIN_TEST_DB_PREFIX``."""
    prefix = os.environ.get(PREFIX_VARIABLE, 'tessavin_')
    if not PREFIX_FORM.fullmatch(prefix):
        raise ValueError(f'{PREFIX_VARIABLE} must be lower-case letters, digits and "_" (at most 40), not {prefix!r}')
    return prefix


@contextlib.contextmanager
def postgres_database() -> Iterator[str]:
    """A database created on the local server for the session and dropped after it."""
    name = f'{database_prefix()}test_{secrets.token_hex(6)}'
    with psycopg.connect(POSTGRES_SERVER + '/postgres', autocommit=True) as admin:
        admin.execute(f'CREATE DATABASE "{name}"')
    try:
        yield f'postgresql+psycopg://postgres@127.0.0.1:5432/{name}'
    finally:
        with psycopg.connect(POSTGRES_SERVER + '/postgres', autocommit=True) as admin:
            admin.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


@contextlib.contextmanager
def throwaway_database(kind: str, directory: Path) -> Iterator[str]:
    """A SQLAlchemy URL of an empty database of ``kind``, gone after the block."""
    if kind == 'postgresql':
        with postgres_database() as url:
            yield url
    else:
        yield f'sqlite:///{directory / "odoo.sqlite"}'
