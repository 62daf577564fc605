"""Importing catalogue and configuration records from CSV files with a header row.

A file is checked whole before anything is written: any bad row refuses the file, and every
bad row is reported with its number (the header is row 1) and the reason. A row whose natural
key (see ``KINDS``) matches an existing record updates it with the file's columns; any other
row creates a record. Files are read as UTF-8 (with or without BOM) or, failing that, as
GB18030 (a superset of GBK, what spreadsheets save on Chinese Windows), unless an encoding is given.
"""
import csv
import io
import math
from collections import namedtuple

TRUE_TEXTS = {'1', 'true', 'yes', 'y'}
FALSE_TEXTS = {'', '0', 'false', 'no', 'n'}
GUESSED_ENCODINGS = ('utf-8-sig', 'gb18030')


class ImportRefused(Exception):
    """A file that cannot be imported; nothing of it was written."""


def text(value):
    return value


def numeric(convert, kind):
    """A column read by ``convert`` (0 when empty); anything else is refused as not ``kind``."""
    def read(value):
        try:
            return convert(value or '0')
        except ValueError:
            raise ValueError(f'{value!r} is not {kind}') from None
    return read


number = numeric(float, 'a number')
whole_number = numeric(int, 'a whole number')


def price(value):
    """Yuan: a number neither negative nor finer than a fen."""
    amount = number(value)
    if not math.isfinite(amount) or amount < 0 or round(amount, 2) != amount:
        raise ValueError(f'{value!r} is not a price in yuan (0 or more, at most 2 decimals)')
    return amount


def boolean(value):
    lowered = value.strip().lower()
    if lowered in TRUE_TEXTS:
        return True
    if lowered in FALSE_TEXTS:
        return False
    raise ValueError(f'{value!r} is not yes or no')


def by_name(model, label):
    """A column holding the name of exactly one existing ``model`` record; gives its id."""
    def resolve(value, env):
        if not value:
            return False
        found = env[model].search([('name', '=', value)], limit=2)
        if len(found) != 1:
            raise ValueError(f'{"no" if not found else "more than one"} {label} named {value!r}')
        return found.id
    resolve.needs_env = True
    return resolve


def same(*names):
    """The natural key made of the fields ``names``."""
    return lambda values: [(name, '=', values[name]) for name in names]


def product_key(values):
    """A product is known by its agent link id, or by its name when it has none (an offer of choices)."""
    return [('link_id', '=', values['link_id'])] if values.get('link_id') else [('name', '=', values['name'])]


# key: the natural key, a domain made from a row's values; columns: {column: (field, converter, required)}
Kind = namedtuple('Kind', 'model key key_text columns')
KINDS = {
    'product-types': Kind('ruvo.product.type', same('name'), 'name', {
        'name': ('name', text, True),
        'number': ('number', whole_number, False),
        'image': ('image', text, False),
    }),
    'products': Kind('ruvo.product', product_key, 'link_id, or name when link_id is empty', {
        'name': ('name', text, True),
        'link_id': ('link_id', text, False),
        'unit_price': ('unit_price', price, False),
        'image': ('image', text, False),
        'remark': ('remark', text, False),
        'type': ('type_id', by_name('ruvo.product.type', 'product type'), False),
        'is_multiple': ('is_multiple', boolean, False),
    }),
    'choices': Kind('ruvo.product.line', same('parent_product_id', 'product_id'), 'parent_product and product', {
        'parent_product': ('parent_product_id', by_name('ruvo.product', 'product'), True),
        'product': ('product_id', by_name('ruvo.product', 'product'), True),
    }),
    'accounts': Kind('account.config', same('ticket'), 'ticket', {
        'name': ('name', text, False),
        'ticket': ('ticket', text, True),
        'deviceid': ('deviceid', text, False),
        'effective': ('effective', boolean, False),
    }),
    'keywords': Kind('keyword.config', same('name'), 'name', {
        'name': ('name', text, True),
        'keyword': ('keyword', text, True),
    }),
}


def describe(kind):
    """The columns of a kind and its natural key, for ``--help``."""
    shape = KINDS[kind]
    columns = ', '.join(f'{name}{" (required)" if required else ""}'
                        for name, (_, _, required) in shape.columns.items())
    return f'{kind}: {columns}; a row updates the record with the same {shape.key_text}'


def decoded(path, encoding=None):
    """The text of ``path``, in ``encoding`` or the first of the guessed ones that reads it."""
    with open(path, 'rb') as handle:
        data = handle.read()
    candidates = [encoding] if encoding else GUESSED_ENCODINGS
    for candidate in candidates:
        try:
            return data.decode(candidate)
        except UnicodeDecodeError as error:
            failure = error
        except LookupError:
            raise ImportRefused(f'{path}: unknown encoding {encoding!r}') from None
    raise ImportRefused(f'{path}: not readable as {" or ".join(candidates)} '
                        f'(byte {failure.object[failure.start]:#04x} at offset {failure.start})')


def row_values(env, columns, row):
    """The field values of one row, or raises ValueError naming the first bad column."""
    values = {}
    for column, raw in row.items():
        field, convert, required = columns[column]
        raw = (raw or '').strip()
        if required and not raw:
            raise ValueError(f'{column} is empty')
        try:
            values[field] = convert(raw, env) if getattr(convert, 'needs_env', False) else convert(raw)
        except ValueError as error:
            raise ValueError(f'{column}: {error}') from None
    return values


def read_rows(env, kind, path, encoding=None):
    """The values of each row with the record it updates (an empty recordset for a new one).

    Raises ImportRefused naming every bad row.
    """
    shape = KINDS[kind]
    content = decoded(path, encoding)
    reader = csv.DictReader(io.StringIO(content, newline=''))
    header = reader.fieldnames or []
    unknown = [name for name in header if name not in shape.columns]
    missing = [name for name, (_, _, required) in shape.columns.items() if required and name not in header]
    if unknown or missing:
        raise ImportRefused(f'{path}: row 1: ' + '; '.join(
            filter(None, [unknown and f'unknown columns {", ".join(unknown)}',
                          missing and f'missing columns {", ".join(missing)}'])))
    rows, problems, seen = [], [], {}
    for row_number, row in enumerate(reader, start=2):
        try:
            if None in row:
                raise ValueError('more values than columns')
            values = row_values(env, shape.columns, row)
            key = tuple(shape.key(values))
            if key in seen:
                raise ValueError(f'same {shape.key_text} as row {seen[key]}')
            seen[key] = row_number
            existing = env[shape.model].search(list(key), limit=2)
            if len(existing) > 1:
                raise ValueError(f'more than one record has this {shape.key_text}; merge them first')
        except ValueError as error:
            problems.append(f'{path}: row {row_number}: {error}')
            continue
        rows.append((existing, values))
    if problems:
        raise ImportRefused('\n'.join(problems))
    return shape.model, rows


def import_file(env, kind, path, encoding=None):
    """Creates or updates the records of one CSV file; returns how many were created and updated."""
    model, rows = read_rows(env, kind, path, encoding)
    new = [values for existing, values in rows if not existing]
    for existing, values in rows:
        if existing:
            existing.write(values)
    env[model].create(new)
    return len(new), len(rows) - len(new)
