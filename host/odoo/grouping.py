"""``read_group``: records grouped by fields, with counts and aggregates, in Odoo 16's shape.

Each group is a dict: the group's value under each groupby term (a many2one as
``(id, display_name)``, a date or datetime as its period's label such as
``'January 2024'``, False when empty), ``<field>_count`` (lazy, first groupby only) or
``__count``, the aggregates, and ``__domain`` (the group's records).
"""
from __future__ import annotations

import datetime as dt
import decimal
import re
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import sqlalchemy as sa

from .fields import DATE_FORMAT, DATETIME_FORMAT, Field

if TYPE_CHECKING:
    from .models import BaseModel

_FIELD_TERM = re.compile(r'^(\w+)(?::(\w+)(?:\((\w+)\))?)?$')
_ORDER_TERM = re.compile(r'^\s*(\w+)(?:\s+(asc|desc))?\s*$', re.IGNORECASE)
AGGREGATES = {
    'sum': sa.func.sum, 'min': sa.func.min, 'max': sa.func.max, 'avg': sa.func.avg,
    'count': sa.func.count, 'count_distinct': lambda column: sa.func.count(sa.distinct(column)),
    'bool_and': lambda column: sa.func.min(sa.cast(column, sa.Integer)),
    'bool_or': lambda column: sa.func.max(sa.cast(column, sa.Integer)),
}
GRANULARITIES = ('day', 'week', 'month', 'quarter', 'year')
COUNT = '__count'


class _GroupBy:
    """One groupby term, ``field`` or ``field:granularity`` (dates: day, week, month, quarter, year)."""

    def __init__(self, model: type[BaseModel], term: str) -> None:
        name, _colon, granularity = term.partition(':')
        field = model._fields.get(name.strip())
        if field is None or not field.column:
            raise ValueError(f'Invalid groupby {term!r} on model {model._name}')
        self.term = term
        self.field = field
        self.alias = f'_group_{field.name}'
        self.granularity: str | None = None
        column = model._sql_table.c[field.name]
        if field.type in ('date', 'datetime'):
            self.granularity = (granularity or 'month').lower()
            if self.granularity not in GRANULARITIES:
                raise ValueError(f'Invalid granularity in groupby {term!r}')
            column = _period_start(column, self.granularity, model.pool.dialect)
        elif granularity:
            raise ValueError(f'Invalid groupby {term!r}: only dates have a granularity')
        self.expression = column.label(self.alias)

    def period(self, value: Any) -> tuple[dt.datetime, dt.datetime]:
        start = value if isinstance(value, dt.datetime) else dt.datetime.strptime(str(value)[:19], DATETIME_FORMAT)
        return start, _period_end(start, self.granularity)

    def value(self, raw: Any, names: dict[int, Any]) -> Any:
        if raw is None:
            return False
        if self.field.type == 'many2one':
            return (raw, names.get(raw, False))
        if self.granularity:
            return _period_label(self.period(raw)[0], self.granularity)
        return self.field.convert_from_column(raw)

    def range(self, raw: Any) -> dict[str, str] | bool:
        if raw is None:
            return False
        start, end = self.period(raw)
        style = DATE_FORMAT if self.field.type == 'date' else DATETIME_FORMAT
        return {'from': start.strftime(style), 'to': end.strftime(style)}

    def domain(self, raw: Any) -> list[tuple]:
        if raw is None or not self.granularity:
            return [(self.field.name, '=', False if raw is None else raw)]
        bounds = self.range(raw)
        return [(self.field.name, '>=', bounds['from']), (self.field.name, '<', bounds['to'])]


def _period_start(column: Any, granularity: str, dialect: str) -> Any:
    if dialect == 'postgresql':
        return sa.func.date_trunc(granularity, sa.cast(column, sa.DateTime))
    if granularity == 'quarter':
        month = sa.cast(sa.func.strftime('%m', column), sa.Integer)
        first_month = sa.func.printf('%02d', (month - 1) // 3 * 3 + 1)
        year = sa.type_coerce(sa.func.strftime('%Y-', column), sa.String)
        return year + first_month + '-01 00:00:00'
    pattern = {'day': '%Y-%m-%d', 'week': '%Y-%m-%d', 'month': '%Y-%m-01', 'year': '%Y-01-01'}[granularity]
    modifiers = ('weekday 0', '-6 days') if granularity == 'week' else ()  # back to Monday
    return sa.func.strftime(pattern + ' 00:00:00', column, *modifiers)


def _period_end(start: dt.datetime, granularity: str | None) -> dt.datetime:
    if granularity == 'day':
        return start + dt.timedelta(days=1)
    if granularity == 'week':
        return start + dt.timedelta(days=7)
    months = {'month': 1, 'quarter': 3, 'year': 12}[granularity or 'month']
    month = start.month - 1 + months
    return start.replace(year=start.year + month // 12, month=month % 12 + 1, day=1)


def _period_label(start: dt.datetime, granularity: str | None) -> str:
    if granularity == 'day':
        return start.strftime('%d %b %Y')
    if granularity == 'week':
        year, week, _day = start.isocalendar()
        return f'W{week} {year}'
    if granularity == 'quarter':
        return f'Q{(start.month - 1) // 3 + 1} {start.year}'
    if granularity == 'year':
        return str(start.year)
    return start.strftime('%B %Y')


def _aggregates(model: type[BaseModel], terms: Sequence[str], grouped: set[str]) -> list[tuple[str, Field, Any]]:
    """``(alias, field, SQL expression)`` for the aggregatable terms among ``terms``."""
    result = []
    for term in terms:
        match = _FIELD_TERM.match(term.strip())
        if not match:
            raise ValueError(f'Invalid aggregate term {term!r}')
        alias, function, name = match[1], match[2], match[3] or match[1]
        field = model._fields.get(name)
        if field is None or not field.column or name in grouped or alias == COUNT:
            continue
        function = (function or field.group_operator or '').lower()
        if not function:
            continue
        if function not in AGGREGATES:
            raise ValueError(f'Invalid aggregation function {function!r}')
        result.append((alias, field, AGGREGATES[function](model._sql_table.c[name]).label(alias)))
    return result


def _aggregate_value(field: Field, value: Any) -> Any:
    if isinstance(value, decimal.Decimal):
        return float(value)
    if field.type == 'float' and value is not None:
        return float(value)
    return value


def _order_by(orderby: str | bool, groups: list[_GroupBy], aggregates: list, count: Any) -> list[Any]:
    if not orderby:
        return [group.expression.asc().nulls_last() for group in groups]
    labels: dict[str, Any] = {COUNT: count}
    for group in groups:
        labels[group.term] = labels[group.field.name] = group.expression
        labels[f'{group.field.name}_count'] = count
    for alias, _field, expression in aggregates:
        labels[alias] = expression
    terms = []
    for part in str(orderby).split(','):
        match = _ORDER_TERM.match(part)
        if not match or match[1] not in labels:
            raise ValueError(f'Invalid read_group order {orderby!r}')
        label = labels[match[1]]
        descending = (match[2] or 'asc').lower() == 'desc'
        terms.append(label.desc().nulls_first() if descending else label.asc().nulls_last())
    return terms


def read_group(records: BaseModel, domain: Sequence, fields: Sequence[str], groupby: str | Sequence[str],
               offset: int = 0, limit: int | None = None, orderby: str | bool = False,
               lazy: bool = True) -> list[dict[str, Any]]:
    model = type(records)
    groupby = [groupby] if isinstance(groupby, str) else list(groupby or [])
    groups = [_GroupBy(model, term) for term in (groupby[:1] if lazy else groupby)]
    aggregates = _aggregates(model, fields, {group.field.name for group in groups})
    count = sa.func.count(model._sql_table.c.id).label(COUNT)
    query = sa.select(*(group.expression for group in groups), count, *(agg for _a, _f, agg in aggregates))
    query = query.select_from(model._sql_table).where(records._where(domain))
    query = query.group_by(*(group.expression for group in groups))
    query = query.order_by(*_order_by(orderby, groups, aggregates, count)).offset(offset or None).limit(limit or None)
    rows = records.env.cr.execute(query).mappings().all()
    names = {}
    for group in groups:
        if group.field.type == 'many2one':
            ids = {row[group.alias] for row in rows if row[group.alias] is not None}
            names[group.alias] = dict(records.env[group.field.comodel_name].browse(ids).sudo().name_get())
    count_key = f'{groups[0].field.name}_count' if lazy and groups else COUNT
    result = []
    for row in rows:
        values: dict[str, Any] = {count_key: row[COUNT]}
        for group in groups:
            values[group.term] = group.value(row[group.alias], names.get(group.alias, {}))
        for alias, field, _expression in aggregates:
            values[alias] = _aggregate_value(field, row[alias])
        values['__domain'] = [leaf for group in groups for leaf in group.domain(row[group.alias])] + list(domain)
        ranges = {group.term: group.range(row[group.alias]) for group in groups if group.granularity}
        if ranges:
            values['__range'] = ranges
        if lazy and len(groupby) > 1:
            values['__context'] = {'group_by': groupby[1:]}
        result.append(values)
    return result
