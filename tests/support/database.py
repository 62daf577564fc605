"""Throw-away databases for a test session: a SQLite file, or a PostgreSQL database."""
from __future__ import annotations

import contextlib
import os
import secrets
from collections.abc import Iterator
from pathlib import Path

import psycopg

POSTGRES_SERVER = 'postgresql://postgres@127.0.0.1:5432'
KINDS = ('sqlite', 'postgresql')


def chosen_kind() -> str:
    """The database kind named by ``TESSAVIN_TEST_DB`` (default ``sqlite``)."""
    kind = os.environ.get('TESSAVIN_TEST_DB', 'sqlite').strip().lower()
    if kind not in KINDS:
        raise ValueError(f'TESSAVIN_TEST_DB must be one of {KINDS}, not {kind!r}')
    return kind


@contextlib.contextmanager
def postgres_database() -> Iterator[str]:
    """A database created on the local server for the session and dropped after it."""
    name = 'tessavin_test_' + secrets.token_hex(6)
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
