"""Models and recordsets.

A model is declared as a class (``_name``, fields); the registry builds one class per
model from its declarations and binds copies of the fields to it. A recordset is an
instance of that class: an environment, a tuple of ids and the *prefetch* ids. Reading a
field on one record reads it for all the prefetch records missing it, in one query, so
a loop over a search result costs a bounded number of queries.

Writes go to the database at once and update the cache; the cached values of
non-stored computed fields are dropped on every write, and recomputed when read.
"""
from __future__ import annotations

import itertools
import re
from collections import defaultdict
from collections.abc import Callable, Iterable, Iterator, Sequence
from operator import itemgetter
from typing import Any

import sqlalchemy as sa

from . import api, fields
from .exceptions import AccessError, MissingError
from .fields import PREFETCH_MAX, Command, Field
from .osv import expression
from .sql import chunks, ids_condition, ids_value

SHAPED_STATEMENTS_MAX = 500  # statements of domain shapes kept per model
INSERT_BATCH_SIZE = 100  # rows of one INSERT, as Odoo 16 batches a create of many
_ORDER_TERM = re.compile(r'^\s*([a-z_][a-z0-9_]*)(?:\s+(asc|desc))?\s*$', re.IGNORECASE)
LOG_ACCESS_FIELDS = ('create_date', 'write_date')


def _addon_of(module: str) -> str:
    """The addon a Python module belongs to (``odoo.addons.<addon>.…``), else the module itself."""
    parts = module.split('.')
    return parts[2] if module.startswith('odoo.addons.') and len(parts) > 2 else module


class MetaModel(type):
    """Remembers every model declaration by the addon that makes it."""
    module_to_models: defaultdict[str, list[type]] = defaultdict(list)

    def __init__(cls, name: str, bases: tuple, attrs: dict) -> None:
        super().__init__(name, bases, attrs)
        if not attrs.get('_register', True):
            return
        if '_module' not in attrs:
            cls._module = _addon_of(cls.__module__)
        MetaModel.module_to_models[cls._module].append(cls)


class BaseModel(metaclass=MetaModel):
    """The base of all models; an instance is a recordset."""
    __slots__ = ('env', '_ids', '_prefetch_ids')

    _register = False
    _auto = False  # a table made from the fields; else the model's init() makes it (an SQL view, as a rule)
    _abstract = True
    _transient = False
    _log_access: bool | None = None  # the create and write dates; as _auto unless set
    _name: str | None = None
    _description: str | None = None
    _inherit: str | Sequence[str] = ()
    _order = 'id'
    _rec_name: str | None = None
    _sql_constraints: list[tuple[str, str, str]] = []
    _table: str | None = None
    _module: str | None = None

    # set by the registry on the classes it builds
    pool: Any = None
    _fields: dict[str, Field] = {}
    _sql_table: sa.Table = None  # type: ignore[assignment]
    _constraint_methods: list[tuple[Callable, frozenset[str]]] = []

    id = fields.Id()
    display_name = fields.Char('Display Name', compute='_compute_display_name')
    create_date = fields.Datetime('Created on', readonly=True)
    write_date = fields.Datetime('Last Updated on', readonly=True)

    env: api.Environment
    _ids: tuple[int, ...]
    _prefetch_ids: Iterable[int]

    # --- building the registry's class ------------------------------------------------

    @classmethod
    def _build_model(cls, pool: Any) -> type[BaseModel]:
        """The registry's class for this declaration: a new model, or an extension of one in ``pool``."""
        parents = [cls._inherit] if isinstance(cls._inherit, str) else list(cls._inherit)
        name = cls._name or (parents[0] if len(parents) == 1 else None)
        if not name:
            raise TypeError(f'{cls.__qualname__} needs a _name')
        bases: list[type] = [cls]
        for parent in parents:
            if parent not in pool.models:
                raise TypeError(f'model {name!r} inherits from unknown model {parent!r}')
            if pool.models[parent] not in bases:
                bases.append(pool.models[parent])
        attrs = {'_name': name, '_register': False, '_module': cls._module, 'pool': pool,
                 '__module__': cls.__module__, '__slots__': ()}
        if '_log_access' not in vars(cls):  # the last declaration that sets it wins, as Odoo 16 does
            attrs['_log_access'] = getattr(pool.models.get(name), '_log_access', cls._auto)
        if name not in parents:
            attrs['_table'] = cls._table or name.replace('.', '_')
        model_class = type(name, tuple(bases), attrs)
        pool.models[name] = model_class
        return model_class

    @classmethod
    def _setup_fields(cls) -> None:
        """Binds a copy of each declared field (the last declaration wins) to this class."""
        import copy
        declared: dict[str, Field] = {}
        for klass in reversed(cls.__mro__):
            for name, value in vars(klass).items():
                if isinstance(value, Field):
                    declared[name] = value
        if not cls._log_access:
            for name in LOG_ACCESS_FIELDS:
                declared.pop(name, None)
        cls._fields = {}
        for name, definition in declared.items():
            field = copy.copy(definition)
            field.setup(cls, name)
            setattr(cls, name, field)
            cls._fields[name] = field
        cls._constraint_methods = [
            (method, frozenset(method._constrains))
            for method in (getattr(cls, attr, None) for attr in dir(cls) if not attr.startswith('__'))
            if callable(method) and hasattr(method, '_constrains')
        ]

    @classmethod
    def _rec_name_field(cls) -> str | None:
        if cls._rec_name:
            return cls._rec_name
        return 'name' if 'name' in cls._fields else None

    # --- recordsets -------------------------------------------------------------------

    @classmethod
    def _browse(cls, env: api.Environment, ids: tuple[int, ...], prefetch_ids: Iterable[int]) -> BaseModel:
        records = cls()  # through the type's call: half the cost of object.__new__(cls)
        records.env = env
        records._ids = ids
        records._prefetch_ids = prefetch_ids
        return records

    def browse(self, ids: Any = None) -> BaseModel:
        if not ids:
            ids = ()
        elif isinstance(ids, int):
            ids = (ids,)
        else:
            ids = tuple(ids)
        return self._browse(self.env, ids, ids)

    @property
    def ids(self) -> list[int]:
        return list(self._ids)

    def __bool__(self) -> bool:
        return bool(self._ids)

    def __len__(self) -> int:
        return len(self._ids)

    def __iter__(self) -> Iterator[BaseModel]:
        for record_id in self._ids:
            yield self._browse(self.env, (record_id,), self._prefetch_ids)

    def __contains__(self, item: Any) -> bool:
        if isinstance(item, BaseModel) and self._name == item._name:
            return len(item) == 1 and item.id in self._ids
        if isinstance(item, str):
            return item in self._fields
        if isinstance(item, BaseModel):
            raise TypeError(f'inconsistent models in: {item} in {self}')
        return False

    def _check_same_model(self, other: Any, operation: str) -> None:
        if not isinstance(other, BaseModel) or other._name != self._name:
            raise TypeError(f'inconsistent models in: {self} {operation} {other}')

    def __add__(self, other: BaseModel) -> BaseModel:
        self._check_same_model(other, '+')
        return self.browse(self._ids + other._ids)

    def __or__(self, other: BaseModel) -> BaseModel:
        self._check_same_model(other, '|')
        return self.union(other)

    def union(self, *others: BaseModel) -> BaseModel:
        ids = list(self._ids)
        for other in others:
            ids.extend(other._ids)
        return self.browse(dict.fromkeys(ids))

    def __and__(self, other: BaseModel) -> BaseModel:
        self._check_same_model(other, '&')
        other_ids = set(other._ids)
        return self.browse(dict.fromkeys(i for i in self._ids if i in other_ids))

    def __sub__(self, other: BaseModel) -> BaseModel:
        self._check_same_model(other, '-')
        other_ids = set(other._ids)
        return self.browse([i for i in self._ids if i not in other_ids])

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, BaseModel):
            return NotImplemented
        return self._name == other._name and set(self._ids) == set(other._ids)

    def __hash__(self) -> int:
        return hash((self._name, frozenset(self._ids)))

    def __getitem__(self, key: int | slice | str) -> Any:
        if isinstance(key, str):
            if key not in self._fields:
                raise KeyError(f'Invalid field {key!r} on model {self._name!r}')
            return getattr(self, key)
        if isinstance(key, slice):
            return self._browse(self.env, self._ids[key], self._prefetch_ids)
        return self._browse(self.env, (self._ids[key],), self._prefetch_ids)

    def __setitem__(self, key: str, value: Any) -> None:
        if key not in self._fields:
            raise KeyError(f'Invalid field {key!r} on model {self._name!r}')
        setattr(self, key, value)

    def __repr__(self) -> str:
        return f"{self._name}{self._ids!r}"

    def ensure_one(self) -> BaseModel:
        if len(self._ids) != 1:
            raise ValueError(f'Expected singleton: {self}')
        return self

    def with_env(self, env: api.Environment) -> BaseModel:
        return self._browse(env, self._ids, self._prefetch_ids)

    def sudo(self, flag: bool = True) -> BaseModel:
        return self.with_env(self.env(su=flag))

    def with_user(self, user: Any) -> BaseModel:
        return self.with_env(self.env(user=user, su=False))

    def with_context(self, *args: dict, **kwargs: Any) -> BaseModel:
        context = dict(args[0] if args else self.env.context, **kwargs)
        return self.with_env(self.env(context=context))

    def with_prefetch(self, prefetch_ids: Iterable[int] | None = None) -> BaseModel:
        return self._browse(self.env, self._ids, self._ids if prefetch_ids is None else tuple(prefetch_ids))

    def exists(self) -> BaseModel:
        """The records of this set that are still in the database."""
        if not self._ids:
            return self
        known = self.env.cache.field_data(self._fields['id'])
        unknown = [i for i in self._ids if i not in known]
        if unknown:
            table = self._sql_table
            query = self._kept_statement('exists', lambda: sa.select(table.c.id).where(self._ids_condition(table.c.id)))
            for chunk in chunks(unknown, PREFETCH_MAX):
                (found,) = self.env.cr.columns(query, self._ids_params(chunk)) or [()]
                known.update(zip(found, found))
        return self._browse(self.env, tuple(i for i in self._ids if i in known), self._prefetch_ids)

    # --- reading ----------------------------------------------------------------------

    def _in_cache_without(self, field: Field, limit: int = PREFETCH_MAX) -> BaseModel:
        """This record and the prefetch records that lack ``field`` in the cache, up to ``limit``."""
        missing = itertools.filterfalse(self.env.cache.field_data(field).__contains__, self._prefetch_ids)
        ids = dict.fromkeys(self._ids)
        ids.update(dict.fromkeys(itertools.islice(missing, limit)))
        return self._browse(self.env, tuple(itertools.islice(ids, max(limit, len(self._ids)))), self._prefetch_ids)

    def _fetch_field(self, field: Field) -> None:
        """Fills the cache with ``field`` (and its siblings) for this record and its prefetch set."""
        if field.computed:
            records = self._in_cache_without(field)
            try:
                field.compute_value(records)
            except (MissingError, AccessError):
                field.compute_value(self)
        elif field.column:
            self._in_cache_without(field)._read_columns()
        elif field.type in ('one2many', 'many2many'):
            self._in_cache_without(field)._read_x2many(field)
        else:
            raise ValueError(f'{field} cannot be read')
        fields.check_missing(self, field)

    @classmethod
    def _kept_statement(cls, key: Any, build: Callable[[], Any]) -> Any:
        """The statement ``build()`` makes, made once per model and ``key`` (its ids bound by name,
        see ``_ids_condition``), so that it is neither built nor compiled again."""
        statements = cls.__dict__.get('_kept_statements')
        if statements is None:
            statements = {}
            type.__setattr__(cls, '_kept_statements', statements)
        statement = statements.get(key)
        if statement is None:
            statement = statements[key] = build()
        return statement

    def _ids_condition(self, column: sa.ColumnElement) -> sa.ColumnElement:
        return ids_condition(column, self.pool.dialect)

    def _ids_params(self, ids: Sequence[int]) -> dict[str, Any]:
        return {'ids': ids_value(ids, self.pool.dialect)}

    @classmethod
    def _column_fields(cls) -> list[Field]:
        return [field for field in cls._fields.values() if field.column]

    def _read_columns(self) -> None:
        """Reads every column of these records into the cache, in one query per thousand records."""
        columns = self._column_fields()
        table = self._sql_table
        query = self._kept_statement('columns', lambda: sa.select(*(table.c[f.name] for f in columns)).where(
            self._ids_condition(table.c.id)))
        for chunk in chunks(self._ids, PREFETCH_MAX):
            self._cache_columns(columns, self.env.cr.columns(query, self._ids_params(chunk)))

    def _cache_columns(self, columns: list[Field], values_by_column: Sequence[Sequence[Any]]) -> tuple[int, ...]:
        """Puts the values of ``columns`` (the id first) into the cache; their ids, in row order."""
        if not values_by_column:
            return ()
        ids = values_by_column[0]
        cache = self.env.cache
        for field, values in zip(columns, values_by_column):
            cache.field_data(field).update(zip(ids, field.convert_from_column_values(values)))
        return ids

    def _read_x2many(self, field: Field) -> None:
        """Reads ``field`` for these records into the cache, in one query per thousand records. The
        records of a one2many come with their columns, as the search for them by their link would."""
        comodel = self.pool[field.comodel_name]
        active_test = 'active' in comodel._fields and self.env.context.get('active_test', True)
        query = self._kept_statement((field.name, bool(active_test)),
                                     lambda: self._x2many_query(field, comodel._active_condition(self.env)))
        linked_records = comodel._browse(self.env, (), ())
        linked_columns = comodel._column_fields() if field.type == 'one2many' else None
        found: dict[int, list[int]] = {record_id: [] for record_id in self._ids}
        for chunk in chunks(self._ids, PREFETCH_MAX):
            owners, *linked = self.env.cr.columns(query, self._ids_params(chunk)) or [(), ()]
            if linked_columns:
                linked_records._cache_columns(linked_columns, linked)
            for owner_id, linked_id in zip(owners, linked[0]):
                found[owner_id].append(linked_id)
        self.env.cache.field_data(field).update(zip(found, map(tuple, found.values())))

    def _x2many_query(self, field: Field, active: sa.ColumnElement) -> sa.Select:
        """(owner id, linked id) of the x2many ``field`` of the records whose ids are bound to ``ids``;
        of a one2many, (owner id, every column of the linked record, its id first)."""
        comodel = self.pool[field.comodel_name]
        cotable = comodel._sql_table
        if field.type == 'one2many':
            owner = cotable.c[field.inverse_name]
            linked = [cotable.c[linked_field.name] for linked_field in comodel._column_fields()]
            query = sa.select(owner, *linked).where(self._ids_condition(owner), active)
        else:
            relation = self.pool.relation_table(field)
            owner = relation.c[field.column1]
            query = sa.select(owner, relation.c[field.column2]).join(
                cotable, cotable.c.id == relation.c[field.column2]).where(self._ids_condition(owner))
        return query.order_by(*comodel._order_by(comodel._order))

    @classmethod
    def _active_condition(cls, env: api.Environment) -> sa.ColumnElement:
        if 'active' in cls._fields and env.context.get('active_test', True):
            return cls._sql_table.c.active == sa.true()
        return sa.true()

    def _compute_display_name(self) -> None:
        rec_name = self._rec_name_field()
        for record in self:
            if rec_name is None:
                record.display_name = f'{self._name},{record.id}'
                continue
            value = record[rec_name]
            if isinstance(value, BaseModel):
                value = value.display_name
            record.display_name = value

    def _compute_related(self) -> None:
        fields_to_compute = [f for f in self._fields.values() if f.related]
        for record in self:
            for field in fields_to_compute:
                value: Any = record
                for name in field.related.split('.'):
                    value = value[:1][name] if isinstance(value, BaseModel) else False
                record[field.name] = value

    def name_get(self) -> list[tuple[int, Any]]:
        return [(record.id, record.display_name) for record in self]

    @api.model
    def name_search(self, name: str = '', args: Sequence | None = None, operator: str = 'ilike',
                    limit: int | None = 100) -> list[tuple[int, Any]]:
        rec_name = self._rec_name_field()
        domain = list(args or [])
        if name and rec_name:
            domain = expression.AND([domain, [(rec_name, operator, name)]])
        return self.search(domain, limit=limit).name_get()

    def read(self, fields: Sequence[str] | None = None, load: str = '_classic_read') -> list[dict[str, Any]]:
        names = [name for name in (fields or self._fields) if name != 'id']
        for name in names:
            if name not in self._fields:
                raise ValueError(f'Invalid field {name!r} on model {self._name!r}')
        columns = [self._read_values(self._fields[name], load) for name in names]
        keys = ('id', *names)
        return [dict(zip(keys, row)) for row in zip(self._ids, *columns)]

    def _cached_values(self, field: Field) -> list[Any]:
        """``field`` of each of these records in cache form, taken from the cache in bulk (read, or
        computed, first for those lacking it)."""
        data = self.env.cache.field_data(field)
        try:
            return list(map(data.__getitem__, self._ids))
        except KeyError:
            missing = tuple(dict.fromkeys(itertools.filterfalse(data.__contains__, self._ids)))
            self._browse(self.env, missing, self._prefetch_ids)._fetch_field(field)
            for record_id in itertools.filterfalse(data.__contains__, missing):
                fields.check_missing(self._browse(self.env, (record_id,), ()), field)
            return list(map(data.__getitem__, self._ids))

    def _read_values(self, field: Field, load: str | None) -> list[Any]:
        """``field`` of each of these records as ``read()`` gives it."""
        values = self._cached_values(field)
        if field.record_form_plain:
            return [False if value is None else value for value in values] if field.cache_holds_none else values
        if field.type in ('one2many', 'many2many'):
            return [list(value) for value in values]
        if load != '_classic_read':
            return [value or False for value in values]
        linked = tuple(dict.fromkeys(value for value in values if value))
        names = dict(self.pool[field.comodel_name]._browse(self.env, linked, linked).sudo().name_get())
        return [(value, names[value]) if value else False for value in values]

    def default_get(self, fields_list: Iterable[str]) -> dict[str, Any]:
        """Defaults of ``fields_list``: ``default_<name>`` in the context, else the field's default."""
        defaults = {}
        for name in fields_list:
            field = self._fields[name]
            key = f'default_{name}'
            if key in self.env.context:
                defaults[name] = self.env.context[key]
            elif field.default is not None:
                defaults[name] = field.default(self) if callable(field.default) else field.default
        return defaults

    # --- searching --------------------------------------------------------------------

    def _where(self, domain: Sequence) -> sa.ColumnElement:
        domain = list(domain or [])
        condition = expression.to_sql(type(self), domain)
        if 'active' in self._fields and not any(expression.is_leaf(t) and str(t[0]).split('.')[0] == 'active'
                                                for t in map(_as_tuple, domain)):
            condition = sa.and_(self._active_condition(self.env), condition)
        return condition

    @classmethod
    def _order_by(cls, order: str | None) -> list[sa.ColumnElement]:
        """ORDER BY terms for an order ``"name desc, id"`` (stored fields only)."""
        terms = []
        for part in (order or cls._order or 'id').split(','):
            match = _ORDER_TERM.match(part)
            field = cls._fields.get(match[1]) if match else None
            if field is None or not field.column:
                raise ValueError(f'Invalid order {order!r} for model {cls._name}')
            column = cls._sql_table.c[field.name]
            if (match[2] or 'asc').lower() == 'desc':
                terms.append(column.desc().nulls_first())
            else:
                terms.append(column.asc().nulls_last())
        return terms

    @api.model
    def search(self, domain: Sequence, offset: int = 0, limit: int | None = None,
               order: str | None = None, count: bool = False) -> Any:
        if count:
            return self.search_count(domain, limit=limit)
        found = self._search_columns(('id',), domain, offset, limit, order)
        ids = tuple(found[0]) if found else ()
        return self._browse(self.env, ids, ids)

    def _search_columns(self, names: tuple[str, ...], domain: Sequence, offset: int, limit: int | None,
                        order: str | None) -> Sequence[Sequence[Any]]:
        """The values of the columns ``names`` of the records matching ``domain``, in order (none
        when no record matches)."""
        shaped = self._shaped_select(names, domain, offset, limit, order)
        if shaped:
            return self.env.cr.columns(*shaped)
        columns = [self._sql_table.c[name] for name in names]
        return list(zip(*self.env.cr.execute(self._search_query(columns, domain, offset, limit, order)).all()))

    def _shaped_select(self, names: tuple[str, ...], domain: Sequence, offset: int, limit: int | None,
                       order: str | None) -> tuple[sa.Select, dict[str, Any]] | None:
        """The SELECT of the columns ``names`` for ``domain`` and its parameters, made once for every
        domain of one shape."""
        shaped = expression.domain_shape(type(self), domain)
        if shaped is None:
            return None
        shape, values = shaped
        active_test = 'active' in self._fields and self.env.context.get('active_test', True) and not any(
            isinstance(token, tuple) and token[0] == 'active' for token in shape)
        key = (names, shape, active_test, offset, limit, order)
        statements = type(self).__dict__.get('_shaped_statements')
        if statements is None or len(statements) > SHAPED_STATEMENTS_MAX:
            statements = {}
            type.__setattr__(type(self), '_shaped_statements', statements)
        query = statements.get(key)
        if query is None:
            condition = expression.shaped_condition(type(self), shape)
            if active_test:
                condition = sa.and_(self._active_condition(self.env), condition)
            columns = [self._sql_table.c[name] for name in names]
            query = statements[key] = self._select_ordered(columns, condition, offset, limit, order)
        return query, {f'v{n}': value for n, value in enumerate(values)}

    def _search_query(self, columns: list[sa.ColumnElement], domain: Sequence, offset: int, limit: int | None,
                      order: str | None) -> sa.Select:
        return self._select_ordered(columns, self._where(domain), offset, limit, order)

    def _select_ordered(self, columns: list[sa.ColumnElement], condition: sa.ColumnElement, offset: int,
                        limit: int | None, order: str | None) -> sa.Select:
        return sa.select(*columns).where(condition).order_by(*self._order_by(order)) \
            .offset(offset or None).limit(limit or None)

    @api.model
    def search_count(self, domain: Sequence, limit: int | None = None) -> int:
        table = self._sql_table
        inner = sa.select(table.c.id).where(self._where(domain))
        if limit:
            inner = inner.limit(limit)
        return self.env.cr.execute(sa.select(sa.func.count()).select_from(inner.subquery())).scalar_one()

    @api.model
    def search_read(self, domain: Sequence | None = None, fields: Sequence[str] | None = None,
                    offset: int = 0, limit: int | None = None, order: str | None = None,
                    **read_kwargs: Any) -> list[dict]:
        """``search`` then ``read``, in one statement that fetches the columns of ``fields`` with the ids
        (as Odoo 17's ``search_fetch``: an override of ``search`` alone does not apply)."""
        wanted = [self._fields.get(name) for name in fields] if fields else self._fields.values()
        columns = list(dict.fromkeys([self._fields['id'], *(f for f in wanted if f is not None and f.column)]))
        found = self._search_columns(tuple(f.name for f in columns), domain or [], offset, limit, order)
        ids = self._cache_columns(columns, found)
        return self._browse(self.env, ids, ids).read(fields, **read_kwargs)

    # --- writing ----------------------------------------------------------------------

    def _check_field_names(self, vals: dict) -> None:
        for name in vals:
            if name not in self._fields:
                raise ValueError(f'Invalid field {name!r} on model {self._name!r}')

    def _missing_defaults(self, vals: dict) -> dict:
        missing = [name for name, field in self._fields.items()
                   if name not in vals and (field.column or field.type in ('one2many', 'many2many'))]
        return {**self.default_get(missing), **vals}

    @api.model_create_multi
    def create(self, vals_list: list[dict]) -> BaseModel:
        if not vals_list:
            return self.browse()
        cr = self.env.cr
        now = cr.now()
        columns = [f for f in self._column_fields() if f.name != 'id']
        column_names = [f.name for f in columns]
        rows: list[dict[str, Any]] = []
        links: list[dict[str, Any]] = []
        written: set[str] = set()
        for vals in vals_list:
            vals = self._missing_defaults(vals)
            written.update(vals)
            self._check_field_names(vals)
            row: dict[str, Any] = dict.fromkeys(column_names)
            if self._log_access:
                row.update(create_date=now, write_date=now)
            values, record_links = self._column_values_and_links(vals)
            row.update(values)
            rows.append(row)
            links.append(record_links)
        ids = tuple(record_id for batch in chunks(rows, INSERT_BATCH_SIZE) for record_id in self._insert_rows(batch))
        cache = self.env.cache
        id_field = self._fields['id']
        for record_id, row in zip(ids, rows):
            cache.set(id_field, record_id, record_id)
            for field in columns:
                cache.set(field, record_id, field.convert_from_column(row[field.name]))
        records = self._browse(self.env, ids, ids)
        self._modified(column_names)
        self._write_links(records, links)
        records._validate_constraints(written)
        return records

    def _column_values_and_links(self, vals: dict) -> tuple[dict[str, Any], dict[str, Any]]:
        """``vals`` split into the columns' values, in cache form, and what x2many fields are given."""
        values, links = {}, {}
        for name, value in vals.items():
            field = self._fields[name]
            if field.column and name != 'id':
                values[name] = field.convert_to_cache(value, self)
            elif field.type in ('one2many', 'many2many'):
                links[name] = value
        return values, links

    def _insert_rows(self, rows: Sequence[dict[str, Any]]) -> list[int]:
        """Inserts ``rows`` in one statement (SQLAlchemy's "insertmanyvalues" writes one
        ``INSERT … VALUES (…), (…) RETURNING id`` from one compiled row); their new ids, in the
        order of the rows.

        Ids are handed out in the order the rows are inserted (a sequence on PostgreSQL,
        the next rowid on SQLite), but ``RETURNING`` does not promise that order: sorting does.
        """
        table = self._sql_table
        return sorted(self.env.cr.execute(sa.insert(table).returning(table.c.id), list(rows)).scalars())

    def write(self, vals: dict) -> bool:
        if not self._ids:
            return True
        self._check_field_names(vals)
        values, links = self._column_values_and_links(vals)
        if values:
            if self._log_access:
                values.setdefault('write_date', self.env.cr.now())
            table = self._sql_table
            ids = list(dict.fromkeys(self._ids))
            updated = 0
            for chunk in chunks(ids, PREFETCH_MAX):
                updated += self.env.cr.execute(sa.update(table).where(table.c.id.in_(chunk)).values(values)).rowcount
            if updated != len(ids):
                raise MissingError(f'Record does not exist or has been deleted.\n(Records: {self}, User: {self.env.uid})')
            cache = self.env.cache
            for name, value in values.items():
                field = self._fields[name]
                for record_id in ids:
                    cache.set(field, record_id, value)
            self._modified(values)
        if links:
            self._write_links(self, [links] * len(self._ids))
        self._validate_constraints(set(vals))
        return True

    def unlink(self) -> bool:
        """Deletes the records; the database applies ``ondelete`` to records that link to them."""
        if not self._ids:
            return True
        table = self._sql_table
        ids = list(dict.fromkeys(self._ids))
        for chunk in chunks(ids, PREFETCH_MAX):
            self.env.cr.execute(sa.delete(table).where(table.c.id.in_(chunk)))
        if 'ir.model.data' in self.pool and self._name != 'ir.model.data':
            data = self.pool['ir.model.data']._sql_table
            self.env.cr.execute(sa.delete(data).where(data.c.model == self._name, data.c.res_id.in_(ids)))
        # cascades and "set null" happened in the database, out of the cache's sight
        self.env.invalidate_all()
        return True

    def _modified(self, names: Iterable[str]) -> None:
        """Drops what a change of ``names`` makes stale: computed values, and x2many lists
        built on a changed Many2one."""
        stale = list(self.pool.computed_fields)
        for name in names:
            stale.extend(self.pool.inverse_fields.get(self._fields[name], ()))
        self.env.cache.invalidate(stale)

    def _write_links(self, records: BaseModel, links: list[dict[str, Any]]) -> None:
        """Applies the x2many commands ``links[i]`` to ``records[i]``; consecutive creates go in one batch."""
        for name in dict.fromkeys(name for record_links in links for name in record_links):
            field = self._fields[name]
            writer = _LinkWriter(self, field)
            for record, record_links in zip(records, links):
                if name in record_links:
                    for command in field.commands(record_links[name]):
                        writer.apply(record.id, command)
            writer.flush()
            self.env.cache.invalidate([field, *self.pool.inverse_fields.get(field, ())])

    def _validate_constraints(self, names: set[str]) -> None:
        for method, constrained in self._constraint_methods:
            if constrained & names:
                method(self)

    def init(self) -> None:
        """Called once the tables are made or brought up to date: a model of ``_auto = False``
        makes its own here (an SQL view), other models may add to their schema."""

    def flush_model(self, fnames: Iterable[str] | None = None) -> None:
        """Writes pending changes of this model; the stand-in writes at once, so nothing waits."""

    def flush_recordset(self, fnames: Iterable[str] | None = None) -> None:
        """Writes pending changes of these records; the stand-in writes at once, so nothing waits."""

    def invalidate_model(self, fnames: Iterable[str] | None = None, flush: bool = True) -> None:
        self.env.cache.invalidate(self._named_fields(fnames))

    def invalidate_recordset(self, fnames: Iterable[str] | None = None, flush: bool = True) -> None:
        self.env.cache.invalidate(self._named_fields(fnames), self._ids)

    def _named_fields(self, fnames: Iterable[str] | None) -> list[Field]:
        return [self._fields[name] for name in (fnames or self._fields) if name != 'id']

    # --- record set operations ----------------------------------------------------------

    def mapped(self, func: str | Callable | None) -> Any:
        """The values of a field path ``'a.b'`` (a recordset when it ends on a link), or of ``func(record)``."""
        if not func:
            return self
        if isinstance(func, str):
            records: Any = self
            for name in func.split('.'):
                records = records._mapped_field(name)
            return records
        values = [func(record) for record in self]
        if values and isinstance(values[0], BaseModel):
            return values[0].union(*values[1:])
        return values

    def _mapped_field(self, name: str) -> Any:
        field = self._fields.get(name)
        if field is None:
            raise KeyError(f'Invalid field {name!r} on model {self._name!r}')
        if field.record_form_plain:
            return self._read_values(field, None)  # the record form, taken from the cache in bulk
        if not field.relational:
            return [record[name] for record in self]  # each cache miss reads the whole prefetch set
        # the linked ids are the cached values: an id (None for no link) or a tuple of ids
        values = self._cached_values(field)
        linked = filter(None, values) if field.type == 'many2one' else itertools.chain.from_iterable(values)
        ids = tuple(dict.fromkeys(linked))
        return self.pool[field.comodel_name]._browse(self.env, ids, fields.PrefetchLinked(field, self))

    def filtered(self, func: str | Callable) -> BaseModel:
        if isinstance(func, str):
            name = func
            func = lambda record: any(record.mapped(name))  # noqa: E731 - Odoo's own shortcut
        return self._browse(self.env, tuple(r.id for r in self if func(r)), self._prefetch_ids)

    def filtered_domain(self, domain: Sequence) -> BaseModel:
        if not self:
            return self
        found = set(self.search(expression.AND([[('id', 'in', self.ids)], domain]))._ids)
        return self._browse(self.env, tuple(i for i in self._ids if i in found), self._prefetch_ids)

    def sorted(self, key: str | Callable | None = None, reverse: bool = False) -> BaseModel:
        if key is None:
            records = self.search([('id', 'in', self.ids)])
            ids = tuple(reversed(records._ids)) if reverse else records._ids
        else:
            if isinstance(key, str):
                key = itemgetter(key)
            ids = tuple(record.id for record in sorted(self, key=key, reverse=reverse))
        return self._browse(self.env, ids, self._prefetch_ids)

    # --- grouping ---------------------------------------------------------------------

    @api.model
    def read_group(self, domain: Sequence, fields: Sequence[str], groupby: str | Sequence[str],
                   offset: int = 0, limit: int | None = None, orderby: str | bool = False,
                   lazy: bool = True) -> list[dict[str, Any]]:
        """Groups of the records matching ``domain``, in Odoo 16's shape."""
        from .grouping import read_group
        return read_group(self, domain, fields, groupby, offset, limit, orderby, lazy)


def _as_tuple(token: Any) -> Any:
    return tuple(token) if isinstance(token, list) else token


class _LinkWriter:
    """Applies x2many commands of one field to records of ``model``, batching creates."""

    def __init__(self, model: BaseModel, field: Field) -> None:
        self.model = model
        self.field = field
        self.comodel = model.env[field.comodel_name]
        self.pending: list[tuple[int, dict]] = []

    def apply(self, record_id: int, command: tuple) -> None:
        code = command[0]
        if code == Command.CREATE:
            self.pending.append((record_id, dict(command[2])))
            return
        self.flush()
        if code == Command.UPDATE:
            self.comodel.browse(command[1]).write(command[2])
        elif code == Command.DELETE:
            self.comodel.browse(command[1]).unlink()
        elif code == Command.UNLINK:
            self._remove(record_id, [command[1]])
        elif code == Command.LINK:
            self._add(record_id, [command[1]])
        elif code == Command.CLEAR:
            self._remove(record_id, self._current(record_id))
        elif code == Command.SET:
            wanted = [i.id if isinstance(i, BaseModel) else i for i in command[2]]
            current = self._current(record_id)
            self._remove(record_id, [i for i in current if i not in set(wanted)])
            self._add(record_id, [i for i in wanted if i not in set(current)])
        else:
            raise ValueError(f'Invalid x2many command {command!r} for {self.field}')

    def flush(self) -> None:
        if not self.pending:
            return
        pending, self.pending = self.pending, []
        if self.field.type == 'one2many':
            self.comodel.create([{**vals, self.field.inverse_name: owner} for owner, vals in pending])
        else:
            created = self.comodel.create([vals for _owner, vals in pending])
            for (owner, _vals), record_id in zip(pending, created._ids):
                self._add(owner, [record_id])

    def _current(self, record_id: int) -> list[int]:
        if self.field.type == 'one2many':
            cotable = self.comodel._sql_table
            query = sa.select(cotable.c.id).where(cotable.c[self.field.inverse_name] == record_id)
        else:
            relation = self.model.pool.relation_table(self.field)
            query = sa.select(relation.c[self.field.column2]).where(relation.c[self.field.column1] == record_id)
        return [row[0] for row in self.model.env.cr.execute(query)]

    def _add(self, record_id: int, ids: list[int]) -> None:
        if not ids:
            return
        if self.field.type == 'one2many':
            self.comodel.browse(ids).write({self.field.inverse_name: record_id})
            return
        present = set(self._current(record_id))
        rows = [{self.field.column1: record_id, self.field.column2: i} for i in dict.fromkeys(ids) if i not in present]
        if rows:
            self.model.env.cr.execute(sa.insert(self.model.pool.relation_table(self.field)), rows)

    def _remove(self, record_id: int, ids: list[int]) -> None:
        """Unlinks ``ids``; a one2many line that cannot live without its owner is deleted."""
        if not ids:
            return
        if self.field.type == 'one2many':
            lines = self.comodel.browse(ids)
            inverse = self.comodel._fields[self.field.inverse_name]
            if inverse.ondelete == 'cascade' or inverse.required:
                lines.unlink()
            else:
                lines.write({self.field.inverse_name: False})
            return
        relation = self.model.pool.relation_table(self.field)
        self.model.env.cr.execute(sa.delete(relation).where(
            relation.c[self.field.column1] == record_id, relation.c[self.field.column2].in_(ids)))


class AbstractModel(BaseModel):
    """A model without a table, for other models to inherit from."""
    _register = False
    __slots__ = ()


class Model(BaseModel):
    """A model stored in a table of its own."""
    _register = False
    _auto = True
    _abstract = False
    __slots__ = ()



class TransientModel(Model):
    """A model for wizards: stored like a model (Odoo also removes its old records in the background)."""
    _register = False
    _transient = True
    __slots__ = ()
