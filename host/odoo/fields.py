"""Field types: how models declare columns and links, and how a value moves between
what code writes, the record cache, the database column and what code reads back.

The cache holds each value in its column form (``None`` for an unset Char, an id for a
Many2one, a tuple of ids for an x2many); reading converts it to what Odoo gives
(``False``, a recordset...).
"""
from __future__ import annotations

import datetime as dt
import enum
import functools
import itertools
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any

import sqlalchemy as sa

from .exceptions import MissingError

if TYPE_CHECKING:
    from .models import BaseModel

DATE_FORMAT = '%Y-%m-%d'
DATETIME_FORMAT = '%Y-%m-%d %H:%M:%S'
PREFETCH_MAX = 1000


class Command(enum.IntEnum):
    """The x2many write commands, as tuples ``(command, id, values)``."""
    CREATE = 0
    UPDATE = 1
    DELETE = 2
    UNLINK = 3
    LINK = 4
    CLEAR = 5
    SET = 6

    @classmethod
    def create(cls, values: dict) -> tuple:
        return (cls.CREATE, 0, values)

    @classmethod
    def update(cls, id: int, values: dict) -> tuple:
        return (cls.UPDATE, id, values)

    @classmethod
    def delete(cls, id: int) -> tuple:
        return (cls.DELETE, id, 0)

    @classmethod
    def unlink(cls, id: int) -> tuple:
        return (cls.UNLINK, id, 0)

    @classmethod
    def link(cls, id: int) -> tuple:
        return (cls.LINK, id, 0)

    @classmethod
    def clear(cls) -> tuple:
        return (cls.CLEAR, 0, 0)

    @classmethod
    def set(cls, ids: Iterable[int]) -> tuple:
        return (cls.SET, 0, list(ids))


class Field:
    """A field of a model; a descriptor on the model's class.

    ``column_type`` is the SQLAlchemy type of the field's column, or None when it has
    none (x2many and non-stored computed fields).
    """
    type: str = ''
    column_type: Callable[[], sa.types.TypeEngine] | None = None
    relational = False
    group_operator: str | None = None  # read_group's aggregate of a plain field
    value_type: type | None = None  # the type of every value in cache form but the empty one, if one type
    cache_holds_none = True  # whether None is a value in cache form (else "no value" is null())
    column = computed = False  # set by setup(): whether the field has a column, is computed and not stored

    def __init__(self, string: str | None = None, **kwargs: Any) -> None:
        self.name = ''
        self.model_name = ''
        self.string = string
        self.help: str | None = kwargs.pop('help', None)
        self.required: bool = kwargs.pop('required', False)
        self.index: bool = bool(kwargs.pop('index', False))
        self.default: Any = kwargs.pop('default', None)
        self.compute: str | None = kwargs.pop('compute', None)
        self.related: str | None = kwargs.pop('related', None)
        self.store: bool = kwargs.pop('store', not (self.compute or self.related))
        self.group_operator = kwargs.pop('group_operator', type(self).group_operator)
        self.depends: tuple[str, ...] = ()
        self.extra = kwargs  # attributes the stand-in accepts and ignores (readonly, tracking, copy, ...)

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name

    def __repr__(self) -> str:
        return f'{self.model_name}.{self.name}'

    def setup(self, model_class: type[BaseModel], name: str) -> None:
        """Binds this (copied) field to the registry's class of its model."""
        self.name = name
        self.model_name = model_class._name
        if self.string is None:
            self.string = name.replace('_', ' ').title()
        if self.related:
            self.compute = '_compute_related'
            self.depends = (self.related,)
        elif self.compute:
            self.depends = getattr(getattr(model_class, self.compute), '_depends', ())
        # read on every access of a value: attributes, not properties
        self.column = self.store and self.column_type is not None
        self.computed = bool(self.compute) and not self.store

    # value conversions; subclasses override what differs

    def null(self) -> Any:
        """The cache form of "no value"."""
        return None

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        """What code writes, in cache (and column) form."""
        return None if value is None or value is False else value

    def convert_from_column(self, value: Any) -> Any:
        """A database value in cache form."""
        return self.null() if value is None else value

    @functools.cached_property
    def column_values_as_is(self) -> bool:
        """Whether database values are already in cache form, so reads can skip the conversion."""
        return type(self).convert_from_column is Field.convert_from_column and self.null() is None

    def convert_from_column_values(self, values: Sequence[Any]) -> Iterable[Any]:
        """``convert_from_column`` of many database values, in order; values all of ``value_type``
        already are in cache form, which a check in C tells without a Python call per value."""
        if self.column_values_as_is or (self.value_type is not None and set(map(type, values)) <= {self.value_type}):
            return values
        return map(self.convert_from_column, values)

    def convert_to_record(self, value: Any, record: BaseModel) -> Any:
        """The cache form as code reads it (numbers and booleans never hold None there)."""
        return False if value is None else value

    def convert_to_search(self, value: Any) -> Any:
        """A value of a domain leaf, for comparing with the column."""
        return value

    # descriptor protocol

    def __init_subclass__(cls, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        cls.record_form_plain = cls.convert_to_record is Field.convert_to_record and cls.__get__ is Field.__get__

    # the cached value is what code reads (and read() gives), but for None: no call per value
    record_form_plain = True

    def __get__(self, record: BaseModel | None, owner: type) -> Any:
        # the hottest path of the ORM: one record, its value cached, few calls
        if record is None:
            return self
        try:
            record_id, = record._ids
        except ValueError:
            if record._ids:
                raise ValueError(f'Expected singleton: {record}') from None
            return self.convert_to_record(self.null(), record)
        data = record.env.cache.field_data(self)
        try:
            value = data[record_id]
        except KeyError:
            record._fetch_field(self)
            value = data[record_id]
        if self.record_form_plain:
            return False if value is None else value
        return self.convert_to_record(value, record)

    def __set__(self, records: BaseModel, value: Any) -> None:
        if self.computed:
            data, value = records.env.cache.field_data(self), self.convert_to_cache(value, records)
            for record_id in records._ids:
                data[record_id] = value
        else:
            records.write({self.name: value})

    def compute_value(self, records: BaseModel) -> None:
        """Runs the compute method on ``records``; it assigns the field on each of them."""
        getattr(records, self.compute)()


class Id(Field):
    """The record's id: the primary key, read from the recordset itself."""
    type = 'integer'
    column_type = sa.Integer

    def __init__(self, **kwargs: Any) -> None:
        super().__init__('ID', **kwargs)

    def __get__(self, record: BaseModel | None, owner: type) -> Any:
        if record is None:
            return self
        if not record._ids:
            return False
        if len(record._ids) == 1:
            return record._ids[0]
        raise ValueError(f'Expected singleton: {record}')

    def __set__(self, records: BaseModel, value: Any) -> None:
        raise TypeError('field id cannot be assigned')


class _String(Field):
    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        return None if value is None or value is False else str(value)


class Char(_String):
    type = 'char'
    column_type = sa.String


class Text(_String):
    type = 'text'
    column_type = sa.Text


class Integer(Field):
    type = 'integer'
    cache_holds_none = False
    column_type = sa.Integer
    group_operator = 'sum'
    value_type = int

    def null(self) -> Any:
        return 0

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        return int(value or 0)


class Float(Field):
    type = 'float'
    cache_holds_none = False
    group_operator = 'sum'
    value_type = float

    def __init__(self, string: str | None = None, digits: Any = None, **kwargs: Any) -> None:
        super().__init__(string, **kwargs)
        self.digits = digits

    @staticmethod
    def column_type() -> sa.types.TypeEngine:
        return sa.Float(asdecimal=False)

    def null(self) -> Any:
        return 0.0

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        return float(value or 0.0)

    def convert_from_column(self, value: Any) -> Any:
        return 0.0 if value is None else float(value)


class Boolean(Field):
    type = 'boolean'
    cache_holds_none = False
    column_type = sa.Boolean
    value_type = bool

    def null(self) -> Any:
        return False

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        return bool(value)

    def convert_from_column(self, value: Any) -> Any:
        return bool(value)

    def convert_to_search(self, value: Any) -> Any:
        return bool(value)


class Date(Field):
    type = 'date'
    column_type = sa.Date

    @staticmethod
    def to_date(value: Any) -> dt.date | None:
        """A date from a date, a datetime or a text starting with ``%Y-%m-%d``; None when empty."""
        if not value:
            return None
        if isinstance(value, dt.datetime):
            return value.date()
        if isinstance(value, dt.date):
            return value
        return dt.datetime.strptime(str(value)[:10], DATE_FORMAT).date()

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        return self.to_date(value)

    def convert_to_search(self, value: Any) -> Any:
        return self.to_date(value)


class Datetime(Field):
    """A moment as a naive datetime in UTC."""
    type = 'datetime'
    column_type = sa.DateTime

    @staticmethod
    def now(*args: Any) -> dt.datetime:
        """The current time in UTC, to the second."""
        return dt.datetime.now(dt.timezone.utc).replace(tzinfo=None, microsecond=0)

    @staticmethod
    def to_datetime(value: Any) -> dt.datetime | None:
        """A naive datetime from a datetime, a date or a text ``%Y-%m-%d[ %H:%M:%S]``; None when empty."""
        if not value:
            return None
        if isinstance(value, dt.datetime):
            if value.tzinfo is not None:
                raise ValueError(f'Datetime field expects a naive datetime: {value}')
            return value
        if isinstance(value, dt.date):
            return dt.datetime.combine(value, dt.time.min)
        text = str(value)
        if len(text) <= 10:
            return dt.datetime.strptime(text, DATE_FORMAT)
        return dt.datetime.strptime(text[:19], DATETIME_FORMAT)

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        return self.to_datetime(value)

    def convert_to_search(self, value: Any) -> Any:
        return self.to_datetime(value)


class Selection(Field):
    """A text out of a fixed list of ``(value, label)`` pairs."""
    type = 'selection'
    column_type = sa.String

    def __init__(self, selection: list[tuple[str, str]], string: str | None = None, **kwargs: Any) -> None:
        super().__init__(string, **kwargs)
        self.selection = selection

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        if value is None or value is False:
            return None
        if value not in (known for known, _label in self.selection):
            raise ValueError(f'Wrong value for {self}: {value!r}')
        return value


class _Relational(Field):
    relational = True

    def __init__(self, comodel_name: str | None = None, string: str | None = None, **kwargs: Any) -> None:
        super().__init__(string, **kwargs)
        self.comodel_name = comodel_name

    def _browse_linked(self, ids: tuple[int, ...], record: BaseModel) -> BaseModel:
        return record.pool.models[self.comodel_name]._browse(record.env, ids, PrefetchLinked(self, record))


class PrefetchLinked:
    """The ids that the records of a prefetch set link to through one field.

    Evaluated only when iterated (when a read misses the cache), so a linked recordset
    costs nothing until its records are read, and then they are read together.
    """
    __slots__ = ('field', 'record')

    def __init__(self, field: _Relational, record: BaseModel) -> None:
        self.field = field
        self.record = record

    def __iter__(self) -> Iterator[int]:
        # in C from end to end: the cached values of the prefetch records, the empty ones left out
        values = filter(None, map(self.record.env.cache.field_data(self.field).get, self.record._prefetch_ids))
        if self.field.type != 'many2one':
            values = itertools.chain.from_iterable(values)
        return iter(dict.fromkeys(values))


class Many2one(_Relational):
    type = 'many2one'
    column_type = sa.Integer

    def __init__(self, comodel_name: str | None = None, string: str | None = None,
                 ondelete: str | None = None, **kwargs: Any) -> None:
        """``ondelete`` defaults as in Odoo 16: 'restrict' for a required link, else 'set null'."""
        super().__init__(comodel_name, string, **kwargs)
        self.ondelete = ondelete.lower() if ondelete else 'restrict' if self.required else 'set null'
        if self.required and self.ondelete == 'set null':
            raise ValueError(f"a required Many2one cannot be ondelete='set null' ({comodel_name})")

    def convert_to_cache(self, value: Any, record: BaseModel) -> Any:
        from .models import BaseModel
        if value is None or value is False:
            return None
        if isinstance(value, BaseModel):
            if value._name != self.comodel_name:
                raise ValueError(f'Wrong value for {self}: {value!r}')
            return value.id or None
        if isinstance(value, (tuple, list)):
            return int(value[0]) if value else None
        return int(value)

    def convert_to_record(self, value: Any, record: BaseModel) -> Any:
        return self._browse_linked((value,) if value else (), record)

    def convert_to_search(self, value: Any) -> Any:
        from .models import BaseModel
        return value.id if isinstance(value, BaseModel) else value


class _RelationalMulti(_Relational):
    """A link to several records; written with commands (see ``Command``)."""

    def null(self) -> Any:
        return ()

    def convert_to_record(self, value: Any, record: BaseModel) -> Any:
        return self._browse_linked(tuple(value), record)

    def commands(self, value: Any) -> list[tuple]:
        """What code writes, as a list of command tuples."""
        from .models import BaseModel
        if value is None or value is False:
            return [Command.clear()]
        if isinstance(value, BaseModel):
            return [Command.set(value.ids)]
        value = list(value)
        if all(isinstance(item, int) for item in value):
            return [Command.set(value)]
        return [tuple(command) for command in value]


class One2many(_RelationalMulti):
    """The records of ``comodel_name`` whose Many2one ``inverse_name`` points at this record."""
    type = 'one2many'

    def __init__(self, comodel_name: str | None = None, inverse_name: str | None = None,
                 string: str | None = None, **kwargs: Any) -> None:
        super().__init__(comodel_name, string, **kwargs)
        self.inverse_name = inverse_name
        self.store = False if self.compute else True


class Many2many(_RelationalMulti):
    """A link through a relation table ``relation(column1 -> this model, column2 -> comodel)``."""
    type = 'many2many'

    def __init__(self, comodel_name: str | None = None, relation: str | None = None,
                 column1: str | None = None, column2: str | None = None,
                 string: str | None = None, **kwargs: Any) -> None:
        super().__init__(comodel_name, string, **kwargs)
        self.relation = relation
        self.column1 = column1
        self.column2 = column2

    def setup_relation(self, table: str, cotable: str) -> None:
        """Odoo's default relation table and column names."""
        if not self.relation:
            if table == cotable:
                raise ValueError(f'{self}: a many2many to its own model needs explicit relation names')
            self.relation = '%s_%s_rel' % tuple(sorted([table, cotable]))
        self.column1 = self.column1 or f'{table}_id'
        self.column2 = self.column2 or f'{cotable}_id'


def check_missing(record: BaseModel, field: Field) -> None:
    """Raises for a record whose value could not be read or computed."""
    if record._ids[0] not in record.env.cache.field_data(field):
        if field.computed:
            raise ValueError(f'Compute method failed to assign {record}.{field.name}')
        raise MissingError(f'Record does not exist or has been deleted.\n(Record: {record}, User: {record.env.uid})')
