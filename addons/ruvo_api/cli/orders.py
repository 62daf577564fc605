"""The orders of a period, listed or exported to CSV for the staff."""
from ..helpers.local_time import period_domain, to_local
from .figures import money, state_word
from .output import write_rows

ORDER_COLUMNS = ['name', 'number', 'created', 'state', 'is_paid', 'units', 'amount', 'refunded', 'store_name',
                 'store_code', 'phone', 'transaction_id']
LINE_COLUMNS = ['order', 'product', 'quantity', 'unit_price', 'total_price', 'vouchers', 'detail_state',
                'pick_code']


def period_orders(env, date_from=None, date_to=None, state=None):
    """Orders created on the local days from ``date_from`` to ``date_to``, both whole."""
    domain = period_domain('create_date', date_from, date_to) + ([('state', '=', state)] if state else [])
    return env['sale.order'].search(domain, order='create_date, id')


def created(order):
    return to_local(order.create_date).strftime('%Y-%m-%d %H:%M:%S')


def order_rows(orders):
    """One row an order: its amount once, and what of it was refunded."""
    for order in orders:
        yield [order.name, order.number or '', created(order), state_word(order, 'state'), order.is_paid,
               sum(order.line_ids.mapped('quantity')), money(order.amount), money(order.refunded_amount),
               order.store_name or '',
               order.store_code or '', order.phone or '', order.transaction_id or '']


def line_rows(orders):
    """One row an order line, named by its order."""
    for order in orders:
        for line in order.line_ids:
            yield [order.name, line.product_id.name or '', line.quantity, money(line.unit_price),
                   money(line.total_price), ' '.join(line.coupon_ids.mapped('code')),
                   state_word(line, 'detail_state'), line.pick_code or '']


def export_orders(env, output=None, lines=False, force=False, **period):
    """The orders (or with ``lines``, their lines) as CSV to ``output`` (a path) or as a table."""
    orders = period_orders(env, **period)
    if lines:
        write_rows(LINE_COLUMNS, line_rows(orders), output=output, force=force)
    else:
        write_rows(ORDER_COLUMNS, order_rows(orders), output=output, force=force)
