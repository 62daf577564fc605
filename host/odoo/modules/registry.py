"""The registry of one database: its model classes, their tables, and cursors on it.

``Registry(db_url, addons)`` imports the addons (and those they depend on), builds one
class per model from the declarations they make, and creates or extends the tables,
indexes and foreign keys to match. ``odoo.registry()`` gives the registry of the
configured database, made once per process.
"""
from __future__ import annotations

import random
import threading
import time
from collections import defaultdict
from collections.abc import Callable, Iterator, Mapping
from typing import Any, TypeVar

import sqlalchemy as sa
from sqlalchemy.engine import make_url

from .. import api, sql
from ..sqlite_counters import SqliteCounters
from ..fields import Field
from ..models import BaseModel, MetaModel

T = TypeVar('T')
ONDELETE = {'set null': 'SET NULL', 'cascade': 'CASCADE', 'restrict': 'RESTRICT'}
RETRY_BASE_DELAY = 0.02  # seconds; doubled at each new try, randomised


class Registry(Mapping[str, type[BaseModel]]):
    """Model classes by name (``registry['res.partner']``), the engine and the schema."""

    registries: dict[str, Registry] = {}
    _lock = threading.Lock()

    def __init__(self, db_url: str, addons: list[str] | None = None) -> None:
        self.db_url = sql.normalize_url(db_url)
        self.engine = sql.make_engine(self.db_url)
        self.dialect: str = self.engine.dialect.name
        # numbers outside transactions (standard ir.sequence): PostgreSQL has sequences
        self.counters = SqliteCounters(self.engine.url.database) if self.dialect == 'sqlite' else None
        self.db_name = self.dbname = make_url(self.db_url).database
        self.models: dict[str, type[BaseModel]] = {}
        self.metadata = sa.MetaData()
        self.views_metadata = sa.MetaData()  # the tables models make themselves, never created here
        self.tables: dict[str, sa.Table] = {}
        self.computed_fields: list[Field] = []
        self.inverse_fields: dict[Field, list[Field]] = {}
        self.addons = self._load_addons(['base', *(addons or [])])
        for addon in self.addons:
            for declaration in MetaModel.module_to_models.get(addon, ()):
                declaration._build_model(self)
        self.setup_models()
        self.init_db()

    @classmethod
    def new(cls, db_url: str, addons: list[str] | None = None) -> Registry:
        return cls(db_url, addons)

    @classmethod
    def for_database(cls, database_name: str | None = None) -> Registry:
        """The registry of the configured database (or of ``database_name`` on the same
        server), made on first use with the addons installed in it, the server-wide ones
        and the ``init`` ones, whose data it then installs."""
        from ..tools import config
        from .loading import install_addons, installed_addons
        url = _database_url(config['db_url'], database_name, config['db_name'])
        with cls._lock:
            if url not in cls.registries:
                init = _names(config['init'])
                addons = [*_names(config['server_wide_modules']), *installed_addons(url), *init]
                registry = cls(url, list(dict.fromkeys(addons)))
                if init:
                    install_addons(registry, init, demo=not config['without_demo'])
                cls.registries[url] = registry
            return cls.registries[url]

    @staticmethod
    def _load_addons(names: list[str]) -> list[str]:
        """Imports ``names``; returns them with their dependencies, dependencies first."""
        from .loading import addons_closure
        from .module import load_addon
        for name in names:
            load_addon(name)
        return addons_closure(names)

    # --- models and tables ----------------------------------------------------------------

    def __getitem__(self, model_name: str) -> type[BaseModel]:
        return self.models[model_name]

    def __iter__(self) -> Iterator[str]:
        return iter(self.models)

    def __len__(self) -> int:
        return len(self.models)

    def setup_models(self) -> None:
        """Binds fields to the model classes, then the tables and the links between models."""
        for model in self.models.values():
            model._setup_fields()
        many2many: defaultdict[str, list[Field]] = defaultdict(list)
        for model in self.models.values():
            for field in model._fields.values():
                if field.computed:
                    self.computed_fields.append(field)
                if field.relational and field.comodel_name not in self.models:
                    raise TypeError(f'{field} links to unknown model {field.comodel_name!r}')
                if field.type == 'one2many':
                    inverse = self.models[field.comodel_name]._fields.get(field.inverse_name)
                    if inverse is None or inverse.type != 'many2one':
                        raise TypeError(f'{field}: {field.inverse_name!r} is not a many2one of {field.comodel_name}')
                    self.inverse_fields.setdefault(inverse, []).append(field)
                elif field.type == 'many2many' and not model._abstract:
                    # an abstract model has no table, so no relation table; each model inheriting it has its own
                    field.setup_relation(model._table, self.models[field.comodel_name]._table)
                    many2many[field.relation].append(field)
        for linked in many2many.values():
            for field in linked:
                self.inverse_fields[field] = [other for other in linked if other is not field]
        for model in self.models.values():
            if model._auto and not model._abstract:
                model._sql_table = self._define_table(model)
            elif not model._abstract:
                model._sql_table = self._define_view(model)
        for linked in many2many.values():
            for field in linked:
                self._define_relation(field)

    def _define_table(self, model: type[BaseModel]) -> sa.Table:
        name = sql.check_identifier(model._table)
        inverses = {inverse for inverse in self.inverse_fields if inverse.type == 'many2one'}
        items: list[Any] = [sa.Column('id', sa.Integer, primary_key=True, autoincrement=True)]
        for field in model._fields.values():
            if not field.column or field.name == 'id':
                continue
            column_args: list[Any] = []
            if field.type == 'many2one':
                if field.ondelete not in ONDELETE:
                    raise TypeError(f'{field}: invalid ondelete {field.ondelete!r}')
                cotable = self.models[field.comodel_name]._table
                column_args.append(sa.ForeignKey(f'{cotable}.id', ondelete=ONDELETE[field.ondelete]))
            items.append(sa.Column(sql.check_identifier(field.name), field.column_type(), *column_args,
                                   nullable=not field.required))
            # the owner column of one2many lines is indexed: lines are read by their owner
            if field.index or field in inverses:
                items.append(sa.Index(f'{name}__{field.name}_index', field.name))
        for constraint_name, definition, _message in model._sql_constraints:
            items.append(_sql_constraint(name, constraint_name, definition))
        table = sa.Table(name, self.metadata, *items, sqlite_autoincrement=True)
        self.tables[name] = table
        return table

    def _define_view(self, model: type[BaseModel]) -> sa.Table:
        """The table of a model of ``_auto = False``: read like any other, made by the model's ``init()``."""
        columns = [sa.Column(sql.check_identifier(field.name), field.column_type(), primary_key=field.name == 'id')
                   for field in model._fields.values() if field.column]
        return sa.Table(sql.check_identifier(model._table), self.views_metadata, *columns)

    def _define_relation(self, field: Field) -> None:
        name = sql.check_identifier(field.relation)
        if name in self.tables:
            return
        table = self.models[field.model_name]._table
        cotable = self.models[field.comodel_name]._table
        column1, column2 = sql.check_identifier(field.column1), sql.check_identifier(field.column2)
        self.tables[name] = sa.Table(
            name, self.metadata,
            sa.Column(column1, sa.Integer, sa.ForeignKey(f'{table}.id', ondelete='CASCADE'), nullable=False),
            sa.Column(column2, sa.Integer, sa.ForeignKey(f'{cotable}.id', ondelete='CASCADE'), nullable=False),
            sa.PrimaryKeyConstraint(column1, column2),
            sa.Index(f'{name}_{column2}_idx', column2),
        )

    def relation_table(self, field: Field) -> sa.Table:
        return self.tables[field.relation]

    def init_db(self) -> None:
        """Creates the missing tables, and the missing columns and indexes of existing ones; then
        runs every model's ``init()``, in one transaction that holds the schema lock."""
        sql.sync_schema(self.engine, self.metadata)
        with self.cursor() as cr:
            if self.dialect == 'postgresql':
                cr.execute('SELECT pg_advisory_xact_lock(%s)', (sql.SCHEMA_LOCK_KEY,))
            env = api.Environment(cr, api.SUPERUSER_ID, {})
            for name, model in self.models.items():
                if not model._abstract:
                    env[name].init()

    # --- cursors and transactions -----------------------------------------------------------

    def cursor(self) -> sql.Cursor:
        return sql.Cursor(self.engine, self)

    def in_transaction(self, func: Callable[[sql.Cursor], T], retries: int = 5) -> T:
        """Runs ``func(cr)`` in one transaction and commits it; when one of its statements
        failed concurrently (serialization failure, deadlock, SQLite busy), even one whose
        error ``func`` caught, runs it again in a new transaction, up to ``retries`` more
        times. On SQLite a run after a busy failure takes the write lock as it begins, and a
        run that could not get it within the busy timeout is not tried again."""
        attempt, write_lock = 0, False
        while True:
            cr = sql.Cursor(self.engine, self, write_lock=write_lock)
            try:
                result = func(cr)
                cr.commit()
                return result
            except Exception as exc:
                failure = cr.concurrency_failure or (exc if sql.is_retryable(exc) else None)
                cr.rollback()
                if attempt >= retries or failure is None or (write_lock and sql.is_sqlite_busy(failure)):
                    raise
                write_lock = write_lock or sql.is_sqlite_busy(failure)
            finally:
                cr.close()
            attempt += 1
            time.sleep(random.uniform(0, RETRY_BASE_DELAY * 2 ** attempt))

    def close(self) -> None:
        """Closes the pooled connections; the registry is forgotten by ``odoo.registry()``."""
        with self._lock:
            if self.registries.get(self.db_url) is self:
                del self.registries[self.db_url]
        self.engine.dispose()
        if self.counters is not None:
            self.counters.close()


def _sql_constraint(table: str, name: str, definition: str) -> Any:
    """``unique(a, b)`` as a unique index, ``check(...)`` as a check constraint."""
    kind, _paren, rest = definition.strip().partition('(')
    kind = kind.strip().lower()
    body = rest.rsplit(')', 1)[0]
    constraint_name = sql.check_identifier(f'{table}_{name}')
    if kind == 'unique':
        columns = [sql.check_identifier(column.strip()) for column in body.split(',')]
        return sa.Index(constraint_name, *columns, unique=True)
    if kind == 'check':
        return sa.CheckConstraint(body, name=constraint_name)
    raise TypeError(f'unsupported SQL constraint {definition!r} on {table}')


def _names(value: Any) -> list[str]:
    if isinstance(value, str):
        return [name.strip() for name in value.split(',') if name.strip()]
    return list(value or ())


def _database_url(db_url: str, database_name: str | None, configured_name: Any) -> str:
    """``db_url``, or the URL of database ``database_name`` on the same server."""
    if not database_name or database_name == configured_name:
        return sql.normalize_url(db_url)
    if '://' in database_name:
        return sql.normalize_url(database_name)
    url = make_url(db_url)
    if url.get_backend_name() == 'sqlite':
        raise ValueError(f'no SQLite database named {database_name!r}: configure its db_url')
    return sql.normalize_url(url.set(database=database_name).render_as_string(hide_password=False))
