"""The database: SQLAlchemy engines for SQLite and PostgreSQL, the transaction cursor, and
creating or extending tables from model definitions.

SQLite: every transaction starts with ``BEGIN IMMEDIATE``, so writers are serialized
and nothing reads a row that another transaction is about to change; WAL mode and a
busy timeout let the others wait their turn. PostgreSQL (psycopg 3): every
transaction is REPEATABLE READ; a concurrent update of the same row then fails with a
serialization error, which ``is_retryable`` recognises so the caller can run the
whole transaction again.
"""
from __future__ import annotations

import contextlib
import datetime as dt
import itertools
import os
import re
from collections import deque
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import sqlalchemy as sa
from sqlalchemy.engine import make_url

SQLITE_BUSY_TIMEOUT = 30  # seconds a transaction waits for the write lock
RETRYABLE_SQLSTATES = ('40001', '40P01')  # serialization failure, deadlock detected
PG_POOL = {'pool_size': 10, 'max_overflow': 40}
SCHEMA_LOCK_KEY = 0x7E55A71  # advisory lock serializing schema updates of several processes
IDENTIFIER = re.compile(r'^[a-z_][a-z0-9_]*$')
_DRIVER_PARAM = re.compile(r'%\((\w+)\)s|%s|%%')


def normalize_url(url: str) -> str:
    """The URL with the psycopg 3 driver for PostgreSQL."""
    parsed = make_url(url)
    if parsed.drivername in ('postgresql', 'postgres'):
        parsed = parsed.set(drivername='postgresql+psycopg')
    return parsed.render_as_string(hide_password=False)


def make_engine(url: str) -> sa.Engine:
    url = normalize_url(url)
    if make_url(url).get_backend_name() == 'sqlite':
        engine = sa.create_engine(url, connect_args={'timeout': SQLITE_BUSY_TIMEOUT, 'check_same_thread': False})
        sa.event.listen(engine, 'connect', _sqlite_connect)
        sa.event.listen(engine, 'begin', lambda conn: conn.exec_driver_sql('BEGIN IMMEDIATE'))
    else:
        engine = sa.create_engine(url, isolation_level='REPEATABLE READ', **PG_POOL)
    # a forked worker must open its own connections, never reuse its parent's
    os.register_at_fork(after_in_child=lambda: engine.dispose(close=False))
    return engine


def _sqlite_connect(dbapi_connection: Any, _record: Any) -> None:
    # the driver must not start transactions itself: the 'begin' event does, IMMEDIATE
    dbapi_connection.isolation_level = None
    for pragma in ('journal_mode=WAL', 'foreign_keys=ON', 'case_sensitive_like=ON',
                   f'busy_timeout={SQLITE_BUSY_TIMEOUT * 1000}'):
        dbapi_connection.execute(f'PRAGMA {pragma}')


def is_retryable(exc: BaseException) -> bool:
    """Whether ``exc`` is a concurrency failure after which the transaction may be run again."""
    original = getattr(exc, 'orig', None)
    if getattr(original, 'sqlstate', None) in RETRYABLE_SQLSTATES:
        return True
    return isinstance(exc, sa.exc.OperationalError) and 'database is locked' in str(original)


class Callbacks:
    """Functions run once at a moment of the transaction (``cr.postcommit.add(func)``)."""

    def __init__(self) -> None:
        self._funcs: deque[Callable[[], Any]] = deque()
        self.data: dict[str, Any] = {}

    def add(self, func: Callable[[], Any]) -> None:
        self._funcs.append(func)

    def run(self) -> None:
        while self._funcs:
            self._funcs.popleft()()
        self.clear()

    def clear(self) -> None:
        self._funcs.clear()
        self.data.clear()


class Savepoint:
    """An open savepoint of a cursor (see ``Cursor.savepoint``)."""

    def __init__(self, cursor: Cursor) -> None:
        self.cursor = cursor
        self.nested = cursor.connection.begin_nested()

    def undo(self) -> None:
        if self.nested.is_active:
            self.nested.rollback()
        if self.cursor.transaction is not None:
            self.cursor.transaction.clear()

    def rollback(self) -> None:
        """Undoes what was done since the savepoint began; the savepoint stays open."""
        self.undo()
        self.nested = self.cursor.connection.begin_nested()


class Cursor:
    """One connection in one transaction at a time, with Odoo's cursor interface.

    ``execute`` takes a SQLAlchemy statement (with optional parameters) or a driver SQL
    text with ``%s`` / ``%(name)s`` placeholders and a tuple or dict of parameters.
    ``sql_count`` counts the statements run. As a context manager the cursor commits
    on a normal exit, rolls back on an exception, and closes.
    """

    def __init__(self, engine: sa.Engine, registry: Any = None) -> None:
        self._engine = engine
        self._conn: sa.Connection | None = engine.connect()
        self.registry = registry
        self.dbname = make_url(engine.url).database
        self.transaction: Any = None
        self.precommit = Callbacks()
        self.postcommit = Callbacks()
        self.prerollback = Callbacks()
        self.postrollback = Callbacks()
        self.sql_count = 0
        self._result: sa.CursorResult | None = None
        self._now: dt.datetime | None = None

    @property
    def closed(self) -> bool:
        return self._conn is None

    @property
    def connection(self) -> sa.Connection:
        if self._conn is None:
            raise sa.exc.ResourceClosedError('the cursor is closed')
        return self._conn

    @property
    def dialect(self) -> str:
        return self._engine.dialect.name

    def execute(self, query: Any, params: Any = None) -> sa.CursorResult:
        self.sql_count += 1
        if isinstance(query, str):
            query, params = self._driver_sql(query, params)
            self._result = self.connection.exec_driver_sql(query, params)
        elif params is None:
            self._result = self.connection.execute(query)
        else:
            self._result = self.connection.execute(query, params)
        return self._result

    def _driver_sql(self, query: str, params: Any) -> tuple[str, Any]:
        if params is None:
            params = ()
        if self.dialect != 'sqlite':
            return query, params
        if isinstance(params, dict):
            return _DRIVER_PARAM.sub(lambda m: f':{m[1]}' if m[1] else ('?' if m[0] == '%s' else '%'), query), params
        return _DRIVER_PARAM.sub(lambda m: '?' if m[0] == '%s' else '%', query), tuple(params)

    # results of the last statement

    def fetchall(self) -> list[tuple]:
        return [tuple(row) for row in self._last().fetchall()]

    def fetchone(self) -> tuple | None:
        row = self._last().fetchone()
        return None if row is None else tuple(row)

    def fetchmany(self, size: int) -> list[tuple]:
        return [tuple(row) for row in self._last().fetchmany(size)]

    def dictfetchall(self) -> list[dict[str, Any]]:
        return [dict(row._mapping) for row in self._last().fetchall()]

    def dictfetchone(self) -> dict[str, Any] | None:
        row = self._last().fetchone()
        return None if row is None else dict(row._mapping)

    @property
    def rowcount(self) -> int:
        return self._last().rowcount

    def _last(self) -> sa.CursorResult:
        if self._result is None:
            raise sa.exc.ResourceClosedError('no statement has been executed')
        return self._result

    # the transaction

    def now(self) -> dt.datetime:
        """The time the transaction started, as a naive UTC datetime (like ``now() at time zone 'UTC'``)."""
        if self._now is None:
            self._now = dt.datetime.now(dt.timezone.utc).replace(tzinfo=None)
        return self._now

    def _clear_transaction(self) -> None:
        if self.transaction is not None:
            self.transaction.clear()
        self._now = None
        self._result = None

    def flush(self) -> None:
        self.precommit.run()

    def commit(self) -> None:
        self.flush()
        self.connection.commit()
        self._clear_transaction()
        self.prerollback.clear()
        self.postrollback.clear()
        self.postcommit.run()

    def rollback(self) -> None:
        self.precommit.clear()
        self.postcommit.clear()
        self.prerollback.run()
        self.connection.rollback()
        self._clear_transaction()
        self.postrollback.run()

    @contextlib.contextmanager
    def savepoint(self, flush: bool = True) -> Iterator[Savepoint]:
        """A nested transaction: an exception inside rolls back to where the block began.

        The block gets the ``Savepoint``, whose ``rollback()`` undoes the block's work so far
        without leaving it, as Odoo's does.
        """
        savepoint = Savepoint(self)
        try:
            yield savepoint
        except BaseException:
            savepoint.undo()
            raise
        else:
            savepoint.nested.commit()

    def close(self) -> None:
        """Rolls back what was not committed (running the rollback callbacks) and frees the connection."""
        if self._conn is None:
            return
        try:
            self.rollback()
        finally:
            self._conn.close()
            self._conn = None

    def __enter__(self) -> Cursor:
        return self

    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> None:
        try:
            if exc_type is None:
                self.commit()
        finally:
            self.close()


# --- schema -------------------------------------------------------------------------------

def check_identifier(name: str) -> str:
    """``name`` if it can be a table or column name as it stands."""
    if not IDENTIFIER.match(name) or len(name) > 63:
        raise ValueError(f'{name!r} is not a valid SQL identifier')
    return name


def sync_schema(engine: sa.Engine, metadata: sa.MetaData) -> None:
    """Creates the missing tables of ``metadata`` and adds missing columns and indexes to existing ones."""
    with engine.begin() as conn:
        if conn.dialect.name == 'postgresql':
            conn.execute(sa.select(sa.func.pg_advisory_xact_lock(SCHEMA_LOCK_KEY)))
        inspector = sa.inspect(conn)
        existing = set(inspector.get_table_names())
        for table in metadata.sorted_tables:
            if table.name not in existing:
                table.create(conn)
                continue
            present = {column['name'] for column in inspector.get_columns(table.name)}
            for column in table.columns:
                if column.name not in present:
                    _add_column(conn, table, column)
            for index in table.indexes:
                index.create(conn, checkfirst=True)


def _add_column(conn: sa.Connection, table: sa.Table, column: sa.Column) -> None:
    quote = conn.dialect.identifier_preparer.quote
    ddl = f'ALTER TABLE {quote(table.name)} ADD COLUMN {quote(column.name)} {column.type.compile(conn.dialect)}'
    for key in column.foreign_keys:
        target = key.column
        ddl += f' REFERENCES {quote(target.table.name)} ({quote(target.name)})'
        if key.ondelete:
            ddl += f' ON DELETE {key.ondelete}'
    conn.exec_driver_sql(ddl)


def chunks(ids: Sequence[int], size: int) -> Iterator[Sequence[int]]:
    iterator = iter(ids)
    while chunk := tuple(itertools.islice(iterator, size)):
        yield chunk
