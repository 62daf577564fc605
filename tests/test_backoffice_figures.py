"""The figures staff follow the business by, on a small data set whose figures were worked out by hand."""
import csv
import datetime

import pytest

from odoo.addons.ruvo_api.cli import figures
from tests.support.sales_data import DAY_SALES, ORDERS, SALES, SQUARE, TEMPLE, refunded_fen



@pytest.fixture
def sales(env, make_order, make_user, make_product):
    """The orders of ``sales_data`` and their refunds."""
    buyer, product = make_user(), make_product()
    for store, created, state, is_paid, prices, refunds in ORDERS:
        lines = [{'product_id': product.id, 'unit_price': price, 'quantity': quantity} for price, quantity in prices]
        made = make_order(buyer, lines=lines, store_name=store, state=state, is_paid=is_paid)
        with env() as e:
            e['sale.order'].browse(made.id).write({'create_date': created, 'refunded_fen': refunded_fen(refunds)})
            for amount, refund_state in refunds:
                e['sale.refund.order'].create({'sale_order_id': made.id, 'amount': amount, 'state': refund_state})


@pytest.mark.parametrize('first_day, last_day, rows', [
    (None, None, SALES),
    (datetime.date(2024, 2, 19), datetime.date(2024, 2, 19), SALES[1:]),
    (datetime.date(2024, 2, 18), datetime.date(2024, 2, 18), SALES[:1]),
    (datetime.date(2024, 2, 20), None, []),
])
def test_daily_sales_per_store_by_shanghai_day(env, sales, first_day, last_day, rows):
    with env() as e:
        assert figures.daily_sales(e, first_day, last_day) == rows


def test_daily_sales_of_all_stores_together(env, sales):
    with env() as e:
        assert figures.daily_sales(e, per_store=False) == DAY_SALES


# what the web client's pivot asks: each measure with its aggregate, every group at once
PIVOT_MEASURES = ['order_count:sum', 'units:sum', 'amount_paid:sum', 'amount_refunded:sum', 'amount_net:sum']


@pytest.mark.parametrize('groupby, cells', [
    ([], [(5, 8, 87.0, 48.5, 38.5)]),
    (['day:day'], [('18 Feb 2024', 1, 1, 20.0, 0.0, 20.0), ('19 Feb 2024', 4, 7, 67.0, 48.5, 18.5)]),
    (['day:day', 'store_name'], [('18 Feb 2024', SQUARE, 1, 1, 20.0, 0.0, 20.0),
                                 ('19 Feb 2024', SQUARE, 2, 5, 24.5, 18.5, 6.0),
                                 ('19 Feb 2024', TEMPLE, 2, 2, 42.5, 30.0, 12.5)]),
])
def test_the_daily_sales_pivot_shows_the_figures_of_the_report(env, sales, groupby, cells):
    measures = ['order_count', 'units', 'amount_paid', 'amount_refunded', 'amount_net']
    with env() as e:
        groups = e['ruvo.sales.report'].read_group([], PIVOT_MEASURES, groupby, lazy=False)
    assert [(*(group[term] for term in groupby), *(group[name] for name in measures)) for group in groups] == cells


def test_a_pivot_cell_opens_the_orders_it_counts(env, sales):
    with env() as e:
        report = e['ruvo.sales.report']
        cell = next(group for group in report.read_group([], PIVOT_MEASURES, ['day:day', 'store_name'], lazy=False)
                    if group['day:day'] == '19 Feb 2024' and group['store_name'] == TEMPLE)
        orders = report.search(cell['__domain']).mapped('sale_order_id')
        assert sorted(orders.mapped('state')) == ['cancel', 'fail']
        assert sorted(orders.mapped('amount')) == [12.5, 30.0]


def test_refunds_by_state(env, sales):
    with env() as e:
        assert figures.refunds_by_state(e) == [['unknown', 0, '0.00'], ['draft', 1, '12.50'], ['abnormal', 0, '0.00'],
                                              ['done', 2, '36.00'], ['fail', 1, '6.00']]


def test_voucher_usage_per_batch(env, make_coupon, user, clock):
    # today is 1 March 2024 in Shanghai
    for batch, state, held, start, end in [
        ('A', 'draft', False, '2024-01-01', '2024-12-31'),
        ('A', 'draft', False, '2024-01-01', '2024-02-01'),
        ('A', 'exchange', True, '2024-01-01', '2024-02-29'),
        ('A', 'done', True, '2024-01-01', '2024-02-01'),
        ('A', 'void', False, '2024-01-01', '2024-12-31'),
        # no last day: never expires
        ('B', 'exchange', True, '2023-01-01', False),
        ('B', 'draft', False, '2024-03-01', '2024-03-01'),
        (False, 'draft', False, False, False),
    ]:
        make_coupon(batch=batch, state=state, user=user if held else None, start_date=start, end_date=end)
    with env() as e:
        assert figures.voucher_usage(e) == [['', 1, 0, 0, 0, 0], ['A', 5, 2, 1, 2, 1], ['B', 2, 1, 0, 0, 0]]
        assert figures.voucher_usage(e, batch='B') == [['B', 2, 1, 0, 0, 0]]


def test_the_report_command_writes_the_same_figures(ruvo, sales, tmp_path):
    table = ruvo('report', 'sales', '--from', '2024-02-18', '--to', '2024-02-19')
    assert table.returncode == 0, table.stderr
    assert [line.split('\t') for line in table.stdout.splitlines()] == \
        [figures.SALES_COLUMNS, *[[str(value) for value in row] for row in SALES]]
    days = ruvo('report', 'sales', '--all-stores', '--from', '2024-02-19')
    assert days.stdout.splitlines() == ['\t'.join(figures.DAY_SALES_COLUMNS), '2024-02-19\t4\t7\t67.00\t48.50\t18.50']
    written = ruvo('report', 'refunds', '--csv', 'refunds.csv')
    assert written.returncode == 0, written.stderr
    with open(tmp_path / 'refunds.csv', encoding='utf-8', newline='') as handle:
        assert list(csv.reader(handle)) == [['state', 'refunds', 'amount'], ['unknown', '0', '0.00'],
                                            ['draft', '1', '12.50'], ['abnormal', '0', '0.00'],
                                            ['done', '2', '36.00'], ['fail', '1', '6.00']]
