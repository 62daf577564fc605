"""Environments (cursor, user, context) and the decorators that declare how model methods behave.

All environments on one cursor share one ``Transaction``, and with it one record cache,
so a value read under ``sudo()`` or another context is read only once.
"""
from __future__ import annotations

from collections import defaultdict
from collections.abc import Callable, Iterable, Iterator, Mapping
from functools import wraps
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .fields import Field
    from .models import BaseModel

SUPERUSER_ID = 1


# --- method decorators ------------------------------------------------------------------

def depends(*fnames: str) -> Callable:
    """Names the fields (dotted paths allowed) a compute method reads."""
    def decorate(method: Callable) -> Callable:
        method._depends = fnames
        return method
    return decorate


def constrains(*fnames: str) -> Callable:
    """Marks a method that checks records after ``create``/``write`` of any of ``fnames``."""
    def decorate(method: Callable) -> Callable:
        method._constrains = fnames
        return method
    return decorate


def model(method: Callable) -> Callable:
    """Marks a method whose recordset does not matter, only its model."""
    return method


def model_create_multi(method: Callable) -> Callable:
    """Lets a ``create(vals_list)`` method also be called with one dict."""
    @wraps(method)
    def create(self: BaseModel, vals_list: Mapping | Iterable[Mapping]) -> BaseModel:
        if isinstance(vals_list, Mapping):
            vals_list = [vals_list]
        return method(self, list(vals_list))
    return create


# --- environments -------------------------------------------------------------------------

class frozendict(dict):
    """A dict that cannot be changed: the context of an environment."""

    def _frozen(self, *args: Any, **kwargs: Any) -> None:
        raise NotImplementedError("'frozendict' object is immutable")

    __setitem__ = __delitem__ = clear = pop = popitem = setdefault = update = _frozen


class Cache:
    """Field values of records, ``{field: {id: value}}``, in the field's cache form."""

    def __init__(self) -> None:
        self._data: defaultdict[Field, dict[int, Any]] = defaultdict(dict)
        # the values of a field by record id; read for every field access, so a lookup without a Python frame
        self.field_data: Callable[[Field], dict[int, Any]] = self._data.__getitem__

    def set(self, field: Field, record_id: int, value: Any) -> None:
        self._data[field][record_id] = value

    def invalidate(self, fields: Iterable[Field] | None = None, ids: Iterable[int] | None = None) -> None:
        """Forgets ``fields`` (default: all) of ``ids`` (default: all records)."""
        targets = list(self._data) if fields is None else fields
        if ids is None:
            for field in targets:
                self._data.pop(field, None)
            return
        ids = list(ids)
        for field in targets:
            data = self._data.get(field)
            if data:
                for record_id in ids:
                    data.pop(record_id, None)


class Transaction:
    """What the environments of one cursor share: the registry and the cache."""

    def __init__(self, registry: Any) -> None:
        self.registry = registry
        self.cache = Cache()

    def clear(self) -> None:
        self.cache.invalidate()


class Environment(Mapping):
    """``env['model']`` gives an empty recordset of that model bound to this cursor, user and context."""

    def __init__(self, cr: Any, uid: int | None, context: Mapping, su: bool = False) -> None:
        if context is None:
            raise ValueError('an environment needs a context (use {})')
        if cr.transaction is None:
            cr.transaction = Transaction(cr.registry)
        self.cr = cr
        self.uid = uid
        self.su = su or uid == SUPERUSER_ID
        self.context = context if isinstance(context, frozendict) else frozendict(context)
        self.transaction = cr.transaction
        self.registry = cr.transaction.registry
        self.cache = cr.transaction.cache

    def __getitem__(self, model_name: str) -> BaseModel:
        return self.registry[model_name]._browse(self, (), ())

    def __iter__(self) -> Iterator[str]:
        return iter(self.registry)

    def __len__(self) -> int:
        return len(self.registry)

    def __call__(self, cr: Any = None, user: Any = None, context: Mapping | None = None,
                 su: bool | None = None) -> Environment:
        """A new environment like this one, with the given parts changed."""
        uid = self.uid if user is None else getattr(user, 'id', user)
        if su is None:
            su = self.su if user is None else False
        return Environment(self.cr if cr is None else cr, uid,
                           self.context if context is None else context, su)

    def ref(self, xml_id: str, raise_if_not_found: bool = True) -> BaseModel | None:
        """The record named ``module.name`` in ``ir.model.data``."""
        model_name, res_id = self['ir.model.data']._xmlid_lookup(xml_id, raise_if_not_found)
        if model_name is None:
            return None
        return self[model_name].browse(res_id)

    def invalidate_all(self, flush: bool = True) -> None:
        """Forgets every cached value: the next read goes to the database."""
        self.cache.invalidate()

    def flush_all(self) -> None:
        """Writes pending changes to the database; the stand-in writes at once, so nothing waits."""
