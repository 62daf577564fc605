"""Importing catalogue and configuration records from CSV files with a header row.

A file is checked whole before anything is written: one bad row refuses the file, with the
row's number (the header is row 1) and the reason.
"""
import csv

TRUE_TEXTS = {'1', 'true', 'yes', 'y'}
FALSE_TEXTS = {'', '0', 'false', 'no', 'n'}


class ImportRefused(Exception):
    """A file that cannot be imported; nothing of it was written."""


def text(value):
    return value


def number(value):
    try:
        return float(value) if value else 0.0
    except ValueError:
        raise ValueError(f'{value!r} is not a number') from None


def whole_number(value):
    try:
        return int(value) if value else 0
    except ValueError:
        raise ValueError(f'{value!r} is not a whole number') from None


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


# kind: (model, {column: (field, converter, required)})
KINDS = {
    'product-types': ('ruvo.product.type', {
        'name': ('name', text, True),
        'number': ('number', whole_number, False),
        'image': ('image', text, False),
    }),
    'products': ('ruvo.product', {
        'name': ('name', text, True),
        'link_id': ('link_id', text, False),
        'unit_price': ('unit_price', number, False),
        'image': ('image', text, False),
        'remark': ('remark', text, False),
        'type': ('type_id', by_name('ruvo.product.type', 'product type'), False),
        'is_multiple': ('is_multiple', boolean, False),
    }),
    'choices': ('ruvo.product.line', {
        'parent_product': ('parent_product_id', by_name('ruvo.product', 'product'), True),
        'product': ('product_id', by_name('ruvo.product', 'product'), True),
    }),
    'accounts': ('account.config', {
        'name': ('name', text, False),
        'ticket': ('ticket', text, True),
        'deviceid': ('deviceid', text, False),
        'effective': ('effective', boolean, False),
    }),
    'keywords': ('keyword.config', {
        'name': ('name', text, True),
        'keyword': ('keyword', text, True),
    }),
}


def read_rows(env, kind, path):
    """The values to create, one dict a row; raises ImportRefused at the first bad row."""
    model, columns = KINDS[kind]
    with open(path, newline='', encoding='utf-8-sig') as handle:
        reader = csv.DictReader(handle)
        header = reader.fieldnames or []
        unknown = [name for name in header if name not in columns]
        missing = [name for name, (_, _, required) in columns.items() if required and name not in header]
        if unknown or missing:
            raise ImportRefused(f'{path}: row 1: ' + '; '.join(
                filter(None, [unknown and f'unknown columns {", ".join(unknown)}',
                              missing and f'missing columns {", ".join(missing)}'])))
        rows = []
        for row_number, row in enumerate(reader, start=2):
            if None in row:
                raise ImportRefused(f'{path}: row {row_number}: more values than columns')
            values = {}
            for column, raw in row.items():
                field, convert, required = columns[column]
                raw = (raw or '').strip()
                if required and not raw:
                    raise ImportRefused(f'{path}: row {row_number}: {column} is empty')
                try:
                    values[field] = convert(raw, env) if getattr(convert, 'needs_env', False) else convert(raw)
                except ValueError as error:
                    raise ImportRefused(f'{path}: row {row_number}: {column}: {error}') from None
            rows.append(values)
    return model, rows


def import_file(env, kind, path):
    """Creates the records of one CSV file; returns how many."""
    model, rows = read_rows(env, kind, path)
    env[model].create(rows)
    return len(rows)
