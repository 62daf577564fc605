"""The database: SQLAlchemy engines for SQLite and PostgreSQL, the transaction cursor, and
creating or extending tables from model definitions.

SQLite (WAL mode): a transaction starts deferred, so a request that only reads never
waits for a writer; a writer takes the database's write lock at its first write and
holds it until it ends. A write that finds the lock taken, or the database changed
since the transaction's first read, fails at once as busy; ``is_retryable``
recognises it, and the run again starts with ``BEGIN IMMEDIATE``
(``Cursor(write_lock=True)``), waiting up to the busy timeout for the lock.
PostgreSQL (psycopg 3): every transaction is REPEATABLE READ; a concurrent update of
the same row then fails with a serialization error, which ``is_retryable`` recognises
so the caller can run the whole transaction again. Connections and statements have
time limits, and SQL parameters never appear in an error's text. Every statement runs
in the cursor's transaction, as on Odoo.

On SQLite one transaction writes at a time, so a second cursor of the same thread (a
side cursor of a request, ``registry.cursor()``) cannot write while the first holds the
write lock: it would wait for itself. It fails at once with ``WriteLockHeld`` instead;
write with the side cursor before the request's cursor writes, or commit that first.

A cursor remembers a concurrency failure of one of its statements
(``Cursor.concurrency_failure``) even when the caller caught it, so the transaction is
run again instead of committing half of its work.

A thread that serves request after request may keep the connection of its last cursor
for the next (``connection_kept_between_cursors``): the next cursor on the same engine
takes it as it stands, idle between transactions, without the pool's checkout and its
reset on return. One connection at most is kept a thread, and given back to the pool
when the thread leaves the block.
"""
from __future__ import annotations

import contextlib
import datetime as dt
import itertools
import os
import re
import threading
import weakref
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any, NamedTuple

import psycopg
import sqlalchemy as sa
from sqlalchemy.dialects.postgresql import ARRAY
from sqlalchemy.engine import make_url

SQLITE_BUSY_TIMEOUT = 30  # seconds a transaction waits for the write lock
RETRYABLE_SQLSTATES = ('40001', '40P01')  # serialization failure, deadlock detected
# Connections of one process, on either database: every serving thread keeps one and may open a
# second (a log written after a rollback), with room for the cron threads.
POOL = {'pool_size': 10, 'max_overflow': 40, 'pool_timeout': 30}
PG_CONNECT_TIMEOUT = 10  # seconds to open a connection, whatever the server does
PG_STATEMENT_TIMEOUT = 60  # seconds a statement may run, lock waits included
PG_IDLE_IN_TRANSACTION_TIMEOUT = 300  # seconds before the server ends a forgotten transaction
SCHEMA_LOCK_KEY = 0x7E55A71  # advisory lock serializing schema updates of several processes
IDENTIFIER = re.compile(r'^[a-z_][a-z0-9_]*$')
_PG_IDLE = psycopg.pq.TransactionStatus.IDLE
_DRIVER_PARAM = re.compile(r'%\((\w+)\)s|%s|%%')
_WRITING_SQL = re.compile(r'\s*(insert|update|delete|replace|create|drop|alter)\b', re.IGNORECASE)
_sqlite_writer = threading.local()  # .cursor: a weak reference to the cursor of this thread that writes
_kept = threading.local()  # .on: whether the thread keeps a connection; .pooled, .engine: the one it keeps
_inherited: list[Any] = []  # connections kept by a thread when its process forked: the parent's, never touched


def normalize_url(url: str) -> str:
    """The URL with the psycopg 3 driver for PostgreSQL."""
    parsed = make_url(url)
    if parsed.drivername in ('postgresql', 'postgres'):
        parsed = parsed.set(drivername='postgresql+psycopg')
    return parsed.render_as_string(hide_password=False)


def make_engine(url: str) -> sa.Engine:
    url = normalize_url(url)
    if make_url(url).get_backend_name() == 'sqlite':
        engine = sa.create_engine(url, hide_parameters=True,
                                  connect_args={'timeout': SQLITE_BUSY_TIMEOUT, 'check_same_thread': False},
                                  poolclass=sa.pool.QueuePool, **POOL)
        sa.event.listen(engine, 'connect', _sqlite_connect)
        sa.event.listen(engine, 'begin', _sqlite_begin)
    else:
        server_options = (f'-c statement_timeout={PG_STATEMENT_TIMEOUT * 1000}'
                          f' -c idle_in_transaction_session_timeout={PG_IDLE_IN_TRANSACTION_TIMEOUT * 1000}')
        engine = sa.create_engine(url, isolation_level='REPEATABLE READ', hide_parameters=True,
                                  connect_args={'connect_timeout': PG_CONNECT_TIMEOUT, 'options': server_options},
                                  **POOL)
        sa.event.listen(engine, 'connect', _pg_connect)
    # a forked worker must open its own connections, never reuse its parent's
    os.register_at_fork(after_in_child=lambda: engine.dispose(close=False))
    return engine


@contextlib.contextmanager
def connection_kept_between_cursors() -> Iterator[None]:
    """In the block, the connection of a cursor closed idle is kept for the thread's next cursor."""
    _kept.on = True
    try:
        yield
    finally:
        _kept.on = False
        pooled = _pop_kept()
        if pooled is not None:
            pooled.close()


def _pop_kept() -> Any:
    """The connection this thread keeps (None without one), no longer kept."""
    pooled, _kept.pooled = getattr(_kept, 'pooled', None), None
    return pooled


def _take_kept(engine: sa.Engine) -> Any:
    """The connection this thread keeps for ``engine`` (None without one), no longer kept."""
    if getattr(_kept, 'pooled', None) is None or _kept.engine is not engine:
        return None
    pooled = _pop_kept()
    if pooled.is_valid:
        return pooled
    pooled.close()
    return None


def _forget_kept_after_fork() -> None:
    pooled = _pop_kept()
    if pooled is not None:
        _inherited.append(pooled)


os.register_at_fork(after_in_child=_forget_kept_after_fork)


class IdArray(tuple):
    """Record ids bound as one PostgreSQL integer array, written by ``IdArrayDumper``."""


class IdArrayDumper(psycopg.adapt.Dumper):
    """Sends ``IdArray`` as the text of an ``integer[]``: one join in C rather than the adaptation of
    every id, and typed as an array so the server reads it once, never casts it per row."""
    oid = psycopg.postgres.types['int4'].array_oid

    def dump(self, obj: IdArray) -> bytes:
        return ('{%s}' % ','.join(map(str, obj))).encode()


def ids_condition(column: sa.ColumnElement, dialect: str, name: str | None = 'ids',
                  ids: Iterable[int] | None = None) -> sa.ColumnElement:
    """``column`` among record ids, in a statement whose text does not change with them: the ``ids``
    given, else those bound to parameter ``name`` (as ``ids_value`` gives them). On PostgreSQL
    ``= ANY(<integer array>)``, on SQLite ``IN`` the values of one JSON array."""
    param = sa.bindparam(name, type_=sa.types.NullType()) if ids is None else \
        sa.bindparam(name, ids_value(ids, dialect), type_=sa.types.NullType())
    if dialect == 'postgresql':
        return column == sa.any_(sa.cast(param, ARRAY(sa.Integer)))
    return column.in_(sa.select(sa.func.json_each(param).table_valued('value').c.value))


def ids_value(ids: Iterable[int], dialect: str) -> Any:
    """Record ids as the parameter of an ``ids_condition``."""
    if dialect == 'postgresql':
        return IdArray(map(int, ids))
    return '[%s]' % ','.join(map(str, map(int, ids)))


_UNTRIED: Any = object()
_direct_selects: weakref.WeakKeyDictionary[sa.Select, Any] = weakref.WeakKeyDictionary()
# kept SELECTs whose last transaction (that began with them) ran no other statement


class _DirectForm(NamedTuple):
    """A kept SELECT as the driver runs it: its text, its parameters' fixed values, the order of its
    parameters when the driver takes them by position (else None), and SQLAlchemy's conversion of
    each column (None for a column it takes as the driver gives it)."""
    text: str
    defaults: dict[str, Any]
    positions: tuple[str, ...] | None
    processors: tuple[Callable[[Any], Any] | None, ...]

    def parameters(self, params: dict[str, Any]) -> dict[str, Any] | tuple[Any, ...]:
        values = {**self.defaults, **params}
        return values if self.positions is None else tuple(map(values.__getitem__, self.positions))

    def converted(self, rows: list[tuple]) -> list[Sequence[Any]]:
        """The columns of ``rows``, each converted as SQLAlchemy converts it: in one pass over a
        column rather than a Row object a row."""
        if not rows:
            return []
        columns: list[Sequence[Any]] = list(zip(*rows))
        for number, processor in enumerate(self.processors):
            if processor is not None:
                columns[number] = tuple(map(processor, columns[number]))
        return columns


def _direct_form(result: sa.CursorResult) -> _DirectForm | None:
    """How the driver runs the statement ``result`` comes from, when SQLAlchemy converts none of its
    parameters and renders its text once for all of their values; else None."""
    compiled = result.context.compiled
    if compiled._bind_processors or compiled.literal_execute_params or compiled.post_compile_params:
        return None
    positions = tuple(compiled.positiontup) if compiled.positional else None
    return _DirectForm(compiled.string, dict(compiled.params), positions, tuple(result._metadata._processors))


def _kept_cursor(pooled: Any) -> Any:
    """The driver cursor that runs the kept SELECTs of a pooled connection: one for its whole life
    rather than one a statement."""
    cursor = pooled.info.get('kept_cursor')
    if cursor is None:
        cursor = pooled.info['kept_cursor'] = pooled.driver_connection.cursor()
    return cursor


def _pg_connect(dbapi_connection: Any, _record: Any) -> None:
    dbapi_connection.adapters.register_dumper(IdArray, IdArrayDumper)


def _sqlite_connect(dbapi_connection: Any, _record: Any) -> None:
    # the driver must not start transactions itself: the 'begin' event does, IMMEDIATE
    dbapi_connection.isolation_level = None
    for pragma in ('journal_mode=WAL', 'foreign_keys=ON', 'case_sensitive_like=ON',
                   f'busy_timeout={SQLITE_BUSY_TIMEOUT * 1000}'):
        dbapi_connection.execute(f'PRAGMA {pragma}')


def _sqlite_begin(conn: sa.Connection) -> None:
    conn.exec_driver_sql('BEGIN IMMEDIATE' if conn.get_execution_options().get('write_lock') else 'BEGIN')


class ConcurrencyError(Exception):
    """A concurrent transaction made this one's work impossible; it may be run again."""


class WriteLockHeld(RuntimeError):
    """SQLite: another cursor of this thread holds the write lock, which this write would wait for."""


def is_retryable(exc: BaseException) -> bool:
    """Whether ``exc`` is a concurrency failure after which the transaction may be run again."""
    if isinstance(exc, ConcurrencyError):
        return True
    original = getattr(exc, 'orig', None)
    if getattr(original, 'sqlstate', None) in RETRYABLE_SQLSTATES:
        return True
    return is_sqlite_busy(exc)


def is_sqlite_busy(exc: BaseException) -> bool:
    """Whether ``exc`` is SQLite's busy error (write lock taken, or a stale snapshot)."""
    name = getattr(getattr(exc, 'orig', None), 'sqlite_errorname', '')
    return isinstance(exc, sa.exc.OperationalError) and name.startswith('SQLITE_BUSY')


def is_unique_violation(exc: BaseException) -> bool:
    original = getattr(exc, 'orig', None)
    return getattr(original, 'sqlstate', None) == '23505' \
        or getattr(original, 'sqlite_errorname', '') == 'SQLITE_CONSTRAINT_UNIQUE'


def _sqlite_writing_cursor() -> Cursor | None:
    ref = getattr(_sqlite_writer, 'cursor', None)
    return ref() if ref is not None else None


def _is_write(query: Any) -> bool:
    if isinstance(query, sa.TextClause):
        query = query.text
    if isinstance(query, str):
        return _WRITING_SQL.match(query) is not None
    return bool(getattr(query, 'is_dml', False)) or isinstance(query, sa.schema.ExecutableDDLElement)


def _keep_first_line(error: BaseException) -> None:
    """Cuts an error's text to its first line: PostgreSQL's DETAIL line quotes the values of
    the row (``Key (token)=(...) already exists``), which a log must not show. The driver's
    error keeps them in ``diag``."""
    if error.args and isinstance(error.args[0], str) and '\n' in error.args[0]:
        error.args = (error.args[0].split('\n', 1)[0], *error.args[1:])


class Callbacks:
    """Functions run once at a moment of the transaction (``cr.postcommit.add(func)``)."""

    __slots__ = ('_funcs', 'data')

    def __init__(self) -> None:
        self._funcs: list[Callable[[], Any]] = []
        self.data: dict[str, Any] = {}

    def add(self, func: Callable[[], Any]) -> None:
        self._funcs.append(func)

    def __bool__(self) -> bool:
        return bool(self._funcs or self.data)

    def run(self) -> None:
        while self._funcs:
            self._funcs.pop(0)()
        self.data.clear()

    def clear(self) -> None:
        if self._funcs or self.data:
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
    text with ``%s`` / ``%(name)s`` placeholders and a tuple, list or dict of parameters.
    ``sql_count`` counts the statements run. As a context manager the cursor commits
    on a normal exit, rolls back on an exception, and closes.
    """

    def __init__(self, engine: sa.Engine, registry: Any = None, write_lock: bool = False) -> None:
        self._engine = engine
        self._pooled: Any = _take_kept(engine) or engine.raw_connection()
        self._driver: Any = self._pooled.driver_connection
        # the SQLAlchemy connection on the pooled one, made for the first statement that needs it
        self._conn: sa.Connection | None = None
        self._sqlite = engine.dialect.name == 'sqlite'
        self._writes_anyway = write_lock
        self._writing = False
        self.concurrency_failure: BaseException | None = None
        self.registry = registry
        self.dbname = engine.url.database
        self.transaction: Any = None
        self.precommit = Callbacks()
        self.postcommit = Callbacks()
        self.prerollback = Callbacks()
        self.postrollback = Callbacks()
        self.sql_count = 0
        self._result: sa.CursorResult | None = None
        self._driver_text = False  # whether the last statement was driver SQL text
        self._now: dt.datetime | None = None
        self._begun_at = 0  # sql_count when the transaction began

    @property
    def closed(self) -> bool:
        return self._pooled is None

    @property
    def connection(self) -> sa.Connection:
        """The SQLAlchemy connection; made on first use, in the transaction the driver is in, so that
        from then on SQLAlchemy knows of every transaction of the cursor."""
        if self._conn is None:
            self._conn = sa.Connection(self._engine, self._open())
            if self._writes_anyway:
                self._conn.execution_options(write_lock=True)
            if self._driver_in_transaction():
                self._conn.begin()
        return self._conn

    def _open(self) -> Any:
        """The pooled connection, unless the cursor is closed."""
        if self._pooled is None:
            raise sa.exc.ResourceClosedError('the cursor is closed')
        return self._pooled

    def _driver_in_transaction(self) -> bool:
        if not self._open().is_valid:
            return False
        if self._sqlite:
            return self._driver.in_transaction
        return self._driver.pgconn.transaction_status != _PG_IDLE

    def _in_transaction(self) -> bool:
        return self._conn.in_transaction() if self._conn is not None else self._driver_in_transaction()

    @property
    def dialect(self) -> str:
        return self._engine.dialect.name

    def execute(self, query: Any, params: Any = None) -> sa.CursorResult:
        self.sql_count += 1
        if self._sqlite and not self._writing and (self._writes_anyway or _is_write(query)):
            self._take_write_lock()
        try:
            self._driver_text = isinstance(query, str)
            if self._driver_text:
                query, params = self._driver_sql(query, params)
                self._result = self.connection.exec_driver_sql(query, params)
            elif params is None:
                self._result = self.connection.execute(query)
            else:
                self._result = self.connection.execute(query, params)
        except sa.exc.DBAPIError as exc:
            self._note_failure(exc)
            raise
        return self._result

    def _note_failure(self, exc: sa.exc.DBAPIError) -> None:
        """Keeps the first line of the driver's message; a retryable failure is the request's to rerun."""
        _keep_first_line(exc)
        _keep_first_line(exc.orig)
        if is_retryable(exc):
            self.concurrency_failure = exc

    def columns(self, statement: sa.Select, params: dict[str, Any]) -> list[Sequence[Any]]:
        """The values of each column of the SELECT ``statement`` (none when it finds no row), a
        statement its caller keeps and runs again. Once SQLAlchemy has run it and shown that its
        text does not change with its parameters, it goes to the driver directly, and SQLAlchemy's
        conversions apply to whole columns."""
        direct = _direct_selects.get(statement, _UNTRIED)
        if direct is None:
            return list(zip(*self.execute(statement, params).all()))
        if direct is _UNTRIED:
            result = self.execute(statement, params)
            _direct_selects[statement] = _direct_form(result)
            return list(zip(*result.all()))
        params = direct.parameters(params)
        self.sql_count += 1
        return direct.converted(self._run_kept(self._driver_ready(), direct.text, params))

    def _driver_ready(self) -> Any:
        """The pooled connection, for a statement of the transaction sent by the driver itself."""
        if self._conn is None and not self._sqlite:
            return self._open()  # no SQLAlchemy connection yet: psycopg begins the transaction itself
        connection = self.connection
        if not connection.in_transaction():
            connection.begin()
        return connection.connection

    def _run_kept(self, pooled: Any, text: str, params: dict[str, Any] | tuple[Any, ...]) -> list[tuple]:
        dbapi = self._engine.dialect.loaded_dbapi
        try:
            return _kept_cursor(pooled).execute(text, params).fetchall()
        except dbapi.Error as exc:
            disconnected = self._engine.dialect.is_disconnect(exc, pooled.driver_connection, None)
            error = sa.exc.DBAPIError.instance(text, None, exc, dbapi.Error, hide_parameters=True,
                                               connection_invalidated=disconnected, dialect=self._engine.dialect)
            if disconnected:
                self.connection.invalidate(exc)
            self._note_failure(error)
            raise error from exc

    def _take_write_lock(self) -> None:
        holder = _sqlite_writing_cursor()
        if holder is not None and holder is not self and holder._writing:
            raise WriteLockHeld('another cursor of this thread holds the write lock of the SQLite database: '
                                'commit it before writing with this one')
        _sqlite_writer.cursor = weakref.ref(self)
        self._writing = True

    def _release_write_lock(self) -> None:
        if self._writing:
            self._writing = False
            if _sqlite_writing_cursor() is self:
                _sqlite_writer.cursor = None

    def fail_concurrently(self, exc: BaseException) -> ConcurrencyError:
        """Records that a concurrent transaction defeated this one (``exc`` says how) and
        returns the error to raise: the transaction is to be run again."""
        failure = ConcurrencyError(f'concurrent update: {type(exc).__name__}')
        self.concurrency_failure = failure
        return failure

    def _driver_sql(self, query: str, params: Any) -> tuple[str, Any]:
        if params is None:
            params = ()
        if self.dialect != 'sqlite':
            # one statement's parameters, as psycopg2 takes them: SQLAlchemy reads a list as many
            return query, tuple(params) if isinstance(params, list) else params
        if isinstance(params, dict):
            return _DRIVER_PARAM.sub(lambda m: f':{m[1]}' if m[1] else ('?' if m[0] == '%s' else '%'), query), params
        return _DRIVER_PARAM.sub(lambda m: '?' if m[0] == '%s' else '%', query), tuple(params)

    # results of the last statement

    def fetchall(self) -> list[tuple]:
        result = self._last()
        if self._driver_text and result.returns_rows:
            # SQLAlchemy converts nothing in the rows of driver SQL: the driver's own tuples
            return result.cursor.fetchall()
        return [tuple(row) for row in result.fetchall()]

    def fetchone(self) -> tuple | None:
        row = self._last().fetchone()
        return None if row is None else tuple(row)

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
        self.concurrency_failure = None
        self._begun_at = self.sql_count
        self._release_write_lock()

    def flush(self) -> None:
        self.precommit.run()

    def commit(self) -> None:
        """Commits; refuses (``ConcurrencyError``) when a statement failed concurrently, even
        if its caller caught that: the transaction is then to be rolled back and run again."""
        self.flush()
        if self.concurrency_failure is not None:
            raise ConcurrencyError('a statement of this transaction failed concurrently') \
                from self.concurrency_failure
        if self._conn is not None:
            self._conn.commit()
        # a connection left idle (the cursor ran nothing) has nothing to commit
        elif self._driver_in_transaction() or not self._pooled.is_valid:
            self._driver.commit()
        self._clear_transaction()
        self.prerollback.clear()
        self.postrollback.clear()
        self.postcommit.run()

    def rollback(self) -> None:
        self.precommit.clear()
        self.postcommit.clear()
        self.prerollback.run()
        if self._conn is not None:
            self._conn.rollback()
        elif self._open().is_valid:
            self._driver.rollback()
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
        if self._pooled is None:
            return
        try:
            if self._in_transaction() or self.precommit or self.postcommit or self.prerollback \
                    or self.postrollback:
                self.rollback()
            elif self.sql_count != self._begun_at:  # else cleared when it committed or rolled back
                self._clear_transaction()
        finally:
            if not self._keep_connection():
                (self._conn or self._pooled).close()
            self._conn = self._pooled = self._driver = None

    def _keep_connection(self) -> bool:
        """Keeps the connection for the thread's next cursor, if the thread keeps one and it is idle."""
        if not getattr(_kept, 'on', False) or getattr(_kept, 'pooled', None) is not None \
                or not self._pooled.is_valid or self._driver_in_transaction() \
                or (self._conn is not None and self._conn.in_transaction()):
            return False
        _kept.engine, _kept.pooled = self._engine, self._pooled
        return True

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
