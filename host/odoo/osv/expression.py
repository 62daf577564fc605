"""Domains: Odoo's prefix-notation filters, turned into SQLAlchemy Core conditions.

A domain is a list of leaves ``(field_path, operator, value)`` and the prefix operators
``'&'``, ``'|'`` and ``'!'``; leaves side by side are ANDed. Field names are checked
against the model and values are always bound parameters.
"""
from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any

import sqlalchemy as sa
from sqlalchemy.dialects.postgresql import ARRAY

from ..sql import ids_condition, ids_value

if TYPE_CHECKING:
    from ..models import BaseModel

TRUE_LEAF = (1, '=', 1)
FALSE_LEAF = (0, '=', 1)
TRUE_DOMAIN = [TRUE_LEAF]
FALSE_DOMAIN = [FALSE_LEAF]
NOT_OPERATOR, AND_OPERATOR, OR_OPERATOR = '!', '&', '|'
DOMAIN_OPERATORS = (NOT_OPERATOR, AND_OPERATOR, OR_OPERATOR)
TERM_OPERATORS = ('=', '!=', '<=', '<', '>', '>=', '=?', '=like', '=ilike', 'like', 'not like',
                  'ilike', 'not ilike', 'in', 'not in')
LIKE_OPERATORS = ('like', 'not like', 'ilike', 'not ilike', '=like', '=ilike')
NEGATIVE_OPERATORS = ('!=', 'not like', 'not ilike', 'not in')
STRING_TYPES = ('char', 'text', 'selection')
COMPARISONS = {'<': '__lt__', '<=': '__le__', '>': '__gt__', '>=': '__ge__'}


def normalize_domain(domain: Sequence) -> list:
    """The domain with every implicit AND written out; ``[]`` becomes ``[TRUE_LEAF]``."""
    if not domain:
        return [TRUE_LEAF]
    result: list = []
    expected = 1
    for token in domain:
        if expected == 0:
            result.insert(0, AND_OPERATOR)
            expected = 1
        if isinstance(token, (list, tuple)):
            expected -= 1
            token = tuple(token)
        elif token in DOMAIN_OPERATORS:
            expected += 0 if token == NOT_OPERATOR else 1
        else:
            raise ValueError(f'Invalid domain term {token!r}')
        result.append(token)
    if expected:
        raise ValueError(f'Domain {domain!r} is syntactically not correct.')
    return result


def AND(domains: Iterable[Sequence]) -> list:
    """The domain that all of ``domains`` hold for."""
    result: list = []
    count = 0
    for domain in domains:
        if list(domain) == TRUE_DOMAIN:
            continue
        if list(domain) == FALSE_DOMAIN:
            return list(FALSE_DOMAIN)
        result += normalize_domain(domain)
        count += 1
    if not count:
        return list(TRUE_DOMAIN)
    return [AND_OPERATOR] * (count - 1) + result


def is_leaf(token: Any) -> bool:
    return isinstance(token, tuple) and len(token) == 3


def in_values(column: sa.ColumnElement, values: Sequence, dialect: str) -> sa.ColumnElement:
    """``column IN values``; on PostgreSQL one array parameter (``= ANY(%s)``), so that the text of the
    statement, and the prepared statement the driver keeps for it, do not change with the values."""
    if dialect == 'postgresql':
        if _holds_ids(column) and all(type(value) is int for value in values):
            return ids_condition(column, dialect, None, values)
        return column == sa.any_(sa.bindparam(None, list(values), type_=ARRAY(column.type)))
    return column.in_(values)


def _holds_ids(column: sa.ColumnElement) -> bool:
    return isinstance(column.type, sa.Integer)


def to_sql(model: type[BaseModel], domain: Sequence) -> sa.ColumnElement:
    """The condition on ``model``'s table that ``domain`` describes."""
    return _combined(normalize_domain(domain), lambda leaf, _number: _leaf_to_sql(model, leaf))


def _combined(tokens: Sequence, leaf_to_sql: Any) -> sa.ColumnElement:
    """The condition of normalized ``tokens``; ``leaf_to_sql(leaf, n)`` turns the n-th leaf into SQL."""
    stack: list[sa.ColumnElement] = []
    number = sum(1 for token in tokens if token not in DOMAIN_OPERATORS)
    for token in reversed(tokens):
        if token == NOT_OPERATOR:
            stack.append(sa.not_(stack.pop()))
        elif token in (AND_OPERATOR, OR_OPERATOR):
            first, second = stack.pop(), stack.pop()
            stack.append(sa.and_(first, second) if token == AND_OPERATOR else sa.or_(first, second))
        else:
            number -= 1
            stack.append(leaf_to_sql(token, number))
    return stack.pop()


def _leaf_to_sql(model: type[BaseModel], leaf: tuple) -> sa.ColumnElement:
    if not is_leaf(leaf):
        raise ValueError(f'Invalid leaf {leaf!r}')
    if leaf == TRUE_LEAF:
        return sa.true()
    if leaf == FALSE_LEAF:
        return sa.false()
    path, operator, value = leaf
    operator = operator.lower() if isinstance(operator, str) else operator
    if operator == '<>':
        operator = '!='
    if operator not in TERM_OPERATORS or not isinstance(path, str):
        raise ValueError(f'Invalid leaf {leaf!r}')
    if operator == '=?':
        if value is False or value is None:
            return sa.true()
        operator = '='
    name, _dot, rest = path.partition('.')
    field = model._fields.get(name)
    if field is None:
        raise ValueError(f'Invalid field {model._name}.{name} in leaf {leaf!r}')
    if rest:
        return _path_to_sql(model, field, (rest, operator, value), leaf)
    if field.type in ('one2many', 'many2many'):
        return _x2many_to_sql(model, field, operator, value)
    if not field.column:
        raise ValueError(f'Non-stored field {field} cannot be searched (leaf {leaf!r})')
    column = model._sql_table.c[field.name]
    if field.type == 'many2one' and _is_name_search(operator, value):
        comodel = model.pool[field.comodel_name]
        matching = sa.select(comodel._sql_table.c.id).where(_rec_name_condition(comodel, operator, value))
        return _positive_in(column, matching, operator in NEGATIVE_OPERATORS)
    return _column_condition(model, field, column, operator, value)


def _is_name_search(operator: str, value: Any) -> bool:
    values = value if isinstance(value, (list, tuple)) else [value]
    return operator in LIKE_OPERATORS or any(isinstance(item, str) for item in values)


def _rec_name_condition(comodel: type[BaseModel], operator: str, value: Any) -> sa.ColumnElement:
    rec_name = comodel._rec_name_field()
    if rec_name is None:
        raise ValueError(f'Model {comodel._name} has no name to search on')
    positive = {'!=': '=', 'not like': 'like', 'not ilike': 'ilike', 'not in': 'in'}.get(operator, operator)
    return _leaf_to_sql(comodel, (rec_name, positive, value))


def _positive_in(column: sa.ColumnElement, matching: sa.Select, negate: bool) -> sa.ColumnElement:
    if negate:
        return sa.or_(column.not_in(matching), column.is_(None))
    return column.in_(matching)


def _path_to_sql(model: type[BaseModel], field: Any, subleaf: tuple, leaf: tuple) -> sa.ColumnElement:
    """A leaf on ``link.subfield``: the records whose linked records match ``subleaf``."""
    if not field.relational:
        raise ValueError(f'Invalid path in leaf {leaf!r}: {field} is not a link')
    comodel = model.pool[field.comodel_name]
    matching = sa.select(comodel._sql_table.c.id).where(_leaf_to_sql(comodel, subleaf))
    table = model._sql_table
    if field.type == 'many2one':
        return table.c[field.name].in_(matching)
    return table.c.id.in_(_x2many_owners(model, field, matching))


def _x2many_owners(model: type[BaseModel], field: Any, linked: Any) -> sa.Select:
    """The ids of ``model`` records linked through ``field`` to any of ``linked`` (ids or a select)."""
    comodel = model.pool[field.comodel_name]
    if field.type == 'one2many':
        cotable = comodel._sql_table
        return sa.select(cotable.c[field.inverse_name]).where(
            cotable.c.id.in_(linked), cotable.c[field.inverse_name].is_not(None))
    relation = model.pool.relation_table(field)
    return sa.select(relation.c[field.column1]).where(relation.c[field.column2].in_(linked))


def _x2many_to_sql(model: type[BaseModel], field: Any, operator: str, value: Any) -> sa.ColumnElement:
    table = model._sql_table
    if value is False or value is None:
        if operator not in ('=', '!='):
            raise ValueError(f'Invalid operator {operator!r} with False on {field}')
        owners = _x2many_owners(model, field, _all_ids(model.pool[field.comodel_name]))
        return table.c.id.in_(owners) if operator == '!=' else table.c.id.not_in(owners)
    if _is_name_search(operator, value):
        comodel = model.pool[field.comodel_name]
        linked: Any = sa.select(comodel._sql_table.c.id).where(_rec_name_condition(comodel, operator, value))
    elif operator in ('=', '!=', 'in', 'not in'):
        linked = _ids(value)
    else:
        raise ValueError(f'Invalid operator {operator!r} on {field}')
    condition = table.c.id.in_(_x2many_owners(model, field, linked))
    return sa.not_(condition) if operator in NEGATIVE_OPERATORS else condition


def _all_ids(model: type[BaseModel]) -> sa.Select:
    return sa.select(model._sql_table.c.id)


def _ids(value: Any) -> list[int]:
    from ..models import BaseModel
    if isinstance(value, BaseModel):
        return list(value.ids)
    if isinstance(value, (list, tuple, set, frozenset)):
        return [item.id if isinstance(item, BaseModel) else item for item in value]
    return [value]


def _column_condition(model: type[BaseModel], field: Any, column: sa.ColumnElement, operator: str,
                      value: Any) -> sa.ColumnElement:
    if operator in LIKE_OPERATORS:
        return _like_condition(field, column, operator, value)
    if operator in ('in', 'not in'):
        return _in_condition(field, column, operator == 'not in', value, model.pool.dialect)
    if value is False or value is None:
        if operator not in ('=', '!='):
            return sa.false()
        return _empty_condition(field, column, negate=(operator == '!='))
    return _compared(column, operator, field.convert_to_search(value))


def _compared(column: sa.ColumnElement, operator: str, value: Any) -> sa.ColumnElement:
    """``column`` against ``value`` by ``=``, ``!=`` (where no value differs too) or an ordering."""
    if operator == '=':
        return column == value
    if operator == '!=':
        return sa.or_(column != value, column.is_(None))
    return getattr(column, COMPARISONS[operator])(value)


def _empty_condition(field: Any, column: sa.ColumnElement, negate: bool) -> sa.ColumnElement:
    """``= False``: no value (and for texts the empty text, for booleans false)."""
    if field.type in ('char', 'text'):
        empty = sa.or_(column.is_(None), column == '')
    elif field.type == 'boolean':
        empty = sa.or_(column.is_(None), column == sa.false())
    else:
        empty = column.is_(None)
    return sa.not_(empty) if negate else empty


def _in_condition(field: Any, column: sa.ColumnElement, negate: bool, value: Any, dialect: str) -> sa.ColumnElement:
    values = _ids(value) if field.type == 'many2one' else (
        list(value) if isinstance(value, (list, tuple, set, frozenset)) else [value])
    with_null = any(item is False or item is None for item in values)
    values = [field.convert_to_search(item) for item in values if item is not False and item is not None]
    if negate:
        condition = column.not_in(values) if values else sa.true()
        return sa.and_(condition, column.is_not(None)) if with_null else sa.or_(condition, column.is_(None))
    condition = in_values(column, values, dialect) if values else sa.false()
    return sa.or_(condition, column.is_(None)) if with_null else condition


def _like_condition(field: Any, column: sa.ColumnElement, operator: str, value: Any) -> sa.ColumnElement:
    pattern = str(value) if operator.startswith('=') else f'%{value}%'
    if field.type not in STRING_TYPES:
        column = sa.cast(column, sa.String)
    if operator in ('like', '=like'):
        return column.like(pattern)
    if operator in ('ilike', '=ilike'):
        return column.ilike(pattern)
    negated = column.not_like(pattern) if operator == 'not like' else column.not_ilike(pattern)
    return sa.or_(negated, column.is_(None))


# --- domains of one shape, turned into SQL once ---------------------------------------------

SHAPED_OPERATORS = ('=', '!=', '<', '<=', '>', '>=', 'in', 'not in', 'like', 'ilike', 'not like', 'not ilike',
                    '=like', '=ilike')


def domain_shape(model: type[BaseModel], domain: Sequence) -> tuple[tuple, list] | None:
    """``(shape, values)`` of a domain made of plain comparisons of stored columns, else None.

    Domains of one shape differ only in their values, so they share one statement whose
    parameters ``v0, v1, …`` are the converted ``values``. Leaves that turn into SQL
    differently with their values (False, name searches, paths, x2many) have no shape.
    """
    shape: list = []
    values: list = []
    for token in normalize_domain(domain):
        if not is_leaf(token):
            if token not in DOMAIN_OPERATORS:
                return None
            shape.append(token)
            continue
        path, operator, value = token
        field = model._fields.get(path) if isinstance(path, str) else None
        if field is None or not field.column or operator not in SHAPED_OPERATORS:
            return None
        converted = _shaped_value(field, operator, value)
        if converted is None:
            return None
        if operator in ('in', 'not in') and _holds_ids(model._sql_table.c[path]):
            converted = ids_value(converted, model.pool.dialect)
        shape.append((path, operator))
        values.append(converted)
    return tuple(shape), values


def _shaped_value(field: Any, operator: str, value: Any) -> Any:
    """The bound value of a leaf, or None when the leaf's SQL would depend on it."""
    if operator in LIKE_OPERATORS:
        if field.type not in STRING_TYPES or not isinstance(value, str):
            return None
        return value if operator.startswith('=') else f'%{value}%'
    if operator in ('in', 'not in'):
        if not isinstance(value, (list, tuple)) or not value or not all(_plain(field, item) for item in value):
            return None
        return [field.convert_to_search(item) for item in value]
    return field.convert_to_search(value) if _plain(field, value) else None


def _plain(field: Any, value: Any) -> bool:
    if value is None or value is False or isinstance(value, (list, tuple, set, frozenset, dict)):
        return False
    return type(value) is int if field.type in ('many2one', 'integer') else True


def shaped_condition(model: type[BaseModel], shape: tuple) -> sa.ColumnElement:
    """The condition of ``shape``, its values bound to the parameters ``v0, v1, …``."""
    return _combined(shape, lambda leaf, number: _shaped_leaf(model, *leaf, f'v{number}'))


def _shaped_leaf(model: type[BaseModel], path: str, operator: str, name: str) -> sa.ColumnElement:
    column = model._sql_table.c[path]
    if operator in ('in', 'not in'):
        if _holds_ids(column):
            condition = ids_condition(column, model.pool.dialect, name)
        elif model.pool.dialect == 'postgresql':
            condition = column == sa.any_(sa.bindparam(name, type_=ARRAY(column.type)))
        else:
            condition = column.in_(sa.bindparam(name, expanding=True))
        return sa.or_(sa.not_(condition), column.is_(None)) if operator == 'not in' else condition
    value = sa.bindparam(name, type_=column.type)
    if operator in LIKE_OPERATORS:
        method = {'like': 'like', '=like': 'like', 'ilike': 'ilike', '=ilike': 'ilike',
                  'not like': 'not_like', 'not ilike': 'not_ilike'}[operator]
        condition = getattr(column, method)(value)
        return sa.or_(condition, column.is_(None)) if operator.startswith('not') else condition
    return _compared(column, operator, value)
