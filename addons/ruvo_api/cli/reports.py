"""Orders of a period and the API log, for the staff."""
import csv
import sys
from datetime import datetime, time, timedelta

ORDER_COLUMNS = ['name', 'number', 'create_date', 'state', 'is_paid', 'amount', 'store_name', 'store_code',
                 'phone', 'transaction_id']
LINE_COLUMNS = ['product', 'quantity', 'unit_price', 'total_price', 'vouchers', 'detail_state', 'pick_code']


def period_domain(date_from, date_to, state):
    """Orders created from the first day to the last one, both whole (dates in UTC, as stored)."""
    domain = []
    if date_from:
        domain.append(('create_date', '>=', datetime.combine(date_from, time.min)))
    if date_to:
        domain.append(('create_date', '<', datetime.combine(date_to + timedelta(days=1), time.min)))
    if state:
        domain.append(('state', '=', state))
    return domain


def order_rows(env, date_from=None, date_to=None, state=None):
    """One row an order line (an order without lines gives one row with empty line columns)."""
    orders = env['sale.order'].search(period_domain(date_from, date_to, state), order='create_date, id')
    for order in orders:
        head = [order.name, order.number or '', order.create_date, order.state, order.is_paid,
                order.amount, order.store_name or '', order.store_code or '', order.phone or '',
                order.transaction_id or '']
        lines = order.line_ids
        if not lines:
            yield head + [''] * len(LINE_COLUMNS)
        for line in lines:
            yield head + [line.product_id.name or '', line.quantity, line.unit_price, line.total_price,
                          ' '.join(line.coupon_ids.mapped('code')), line.detail_state, line.pick_code or '']


def export_orders(env, output=None, **period):
    """Writes the orders as CSV to ``output`` (a path) or as a table to standard output."""
    rows = order_rows(env, **period)
    if output:
        with open(output, 'w', newline='', encoding='utf-8') as handle:
            writer = csv.writer(handle)
            writer.writerow(ORDER_COLUMNS + LINE_COLUMNS)
            writer.writerows(rows)
        return
    for row in rows:
        print('\t'.join(str(value) for value in row))


def log_entries(env, limit=20, title=None, role=None):
    """The last ``limit`` API log entries, newest first, filtered by title or role (substring)."""
    domain = []
    if title:
        domain.append(('title', 'ilike', title))
    if role:
        domain.append(('role', 'ilike', role))
    return env['api.log'].search(domain, order='time desc, id desc', limit=limit)


def show_log(env, out=sys.stdout, **filters):
    for entry in log_entries(env, **filters):
        print(f'{entry.time}  [{entry.role}] {entry.title}: {entry.text or ""}', file=out)
