"""The Daily sales pivot in Odoo 16's web client shows the figures worked out by hand for a small set
of orders (``tests/support/sales_data.py``; screenshot test-artifacts/odoo16-sales-pivot.png)."""
import datetime

import psycopg
import pytest

from tests.support.sales_data import DAY_SALES, ORDERS, SALES, refunded_fen
from tests.support.web_client import screenshot, signed_in_page

PIVOT_ROWS = '''() => [...document.querySelectorAll('.o_pivot table tbody tr')]
    .map(row => [...row.querySelectorAll('th, td')].map(cell => cell.textContent.trim()))'''


@pytest.fixture
def sales(odoo):
    """The orders and refunds, made through /jsonrpc; their creation times set in the database, the
    only way to give an order a time in the past. Their references are given: the road that follows
    expects the next numbers of the sequences."""
    made = []
    for n, (store, created, state, is_paid, prices, refunds) in enumerate(ORDERS):
        order = odoo.call('sale.order', 'create', {
            'name': f'PIVOT{n:08d}', 'number': f'P{n:04d}', 'store_name': store, 'state': state,
            'is_paid': is_paid, 'refunded_fen': refunded_fen(refunds),
            'line_ids': [[0, 0, {'unit_price': price, 'quantity': quantity}] for price, quantity in prices]})
        for k, (amount, refund_state) in enumerate(refunds):
            odoo.call('sale.refund.order', 'create', {'name': f'PIVOTRF{n:04d}{k:02d}', 'sale_order_id': order,
                                                      'amount': amount, 'state': refund_state})
        made.append((order, created))
    with psycopg.connect(f'postgresql://postgres@127.0.0.1:5432/{odoo.db}', autocommit=True) as connection:
        for order, created in made:
            connection.execute('UPDATE sale_order SET create_date = %s WHERE id = %s', (created, order))
    yield
    orders = [order for order, _created in made]
    refunds = odoo.call('sale.refund.order', 'search', [('sale_order_id', 'in', orders)])
    odoo.call('sale.refund.order', 'unlink', refunds)
    odoo.call('sale.order', 'unlink', orders)


def label(day):
    """A day as the pivot heads its row."""
    return datetime.date.fromisoformat(day).strftime('%d %b %Y')


def test_the_daily_sales_pivot_shows_the_amounts_per_shanghai_day_and_store(odoo, sales):
    expected = []
    for day, *figures in DAY_SALES:
        expected.append([label(day), *map(str, figures)])
        expected += [[store, *map(str, rest)] for row_day, store, *rest in SALES if row_day == day]
    with signed_in_page(odoo.url, *odoo.admin) as page:
        page.goto(odoo.url + '/web#action=ruvo_api.ruvo_sales_report_action')
        page.wait_for_selector(f'.o_pivot th:has-text("{label(DAY_SALES[-1][0])}")')
        rows = page.evaluate(PIVOT_ROWS)
        screenshot(page, 'odoo16-sales-pivot.png')
    # other tests' orders are of other days; these days hold only the orders made here
    first = [row[0] for row in rows].index(label(DAY_SALES[0][0]))
    assert rows[first:first + len(expected)] == expected
