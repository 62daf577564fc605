"""The figures staff follow the business by: daily sales per store, voucher usage per batch, refunds by state.

Days are local (Asia/Shanghai) days of the order's creation; money is in yuan.
"""
from collections import defaultdict

from ..helpers.local_time import local_today, period_domain
from ..models.ruvo_coupon import OPEN_STATES

SALES_MEASURES = ['order_count', 'units', 'amount_paid', 'amount_refunded', 'amount_to_refund', 'amount_net']
SALES_COLUMNS = ['day', 'store', 'orders', 'units', 'paid', 'refunded', 'to_refund', 'net']
DAY_SALES_COLUMNS = ['day', 'orders', 'units', 'paid', 'refunded', 'to_refund', 'net']
USAGE_COLUMNS = ['batch', 'issued', 'redeemed', 'spent', 'expired', 'void']
REFUND_COLUMNS = ['state', 'refunds', 'amount']


def money(value):
    return f'{value:.2f}'


def state_word(record, field='state'):
    """The label of the record's state (``field``), as the back office shows it: "Failed", not "fail"."""
    return dict(record._fields[field].selection).get(record[field], record[field] or '')


def daily_sales(env, first_day=None, last_day=None, per_store=True):
    """One row a local day and store (or a day, all stores together): orders, units, amount paid,
    refunded of those orders, left to refund of those that failed, net; the figures of the Daily sales pivot."""
    domain = ([('day', '>=', first_day)] if first_day else []) + ([('day', '<=', last_day)] if last_day else [])
    groupby = ['day:day', 'store_name'] if per_store else ['day:day']
    rows = []
    for group in env['ruvo.sales.report'].read_group(domain, SALES_MEASURES, groupby, lazy=False):
        store = [group['store_name'] or ''] if per_store else []
        rows.append([group['__range']['day:day']['from'], *store, group['order_count'], group['units'],
                     *(money(group[measure]) for measure in SALES_MEASURES[2:])])
    return sorted(rows)


def voucher_usage(env, batch=None):
    """One row a batch: vouchers issued, redeemed (ever held by a customer), spent, expired unspent, void."""
    today = local_today()
    rows = env['ruvo.coupon'].search_read([('batch', '=', batch)] if batch else [],
                                          ['batch', 'state', 'ruvo_user_id', 'end_date'])
    usage = defaultdict(lambda: dict.fromkeys(USAGE_COLUMNS[1:], 0))
    for row in rows:
        figures = usage[row['batch'] or '']
        figures['issued'] += 1
        figures['redeemed'] += bool(row['ruvo_user_id'])
        figures['spent'] += row['state'] == 'done'
        figures['void'] += row['state'] == 'void'
        figures['expired'] += row['state'] in OPEN_STATES and bool(row['end_date']) and row['end_date'] < today
    return [[name, *figures.values()] for name, figures in sorted(usage.items())]


def refunds_by_state(env, first_day=None, last_day=None):
    """One row a refund state: how many refunds and their amount."""
    refunds = env['sale.refund.order'].search(period_domain('create_date', first_day, last_day))
    states = env['sale.refund.order']._fields['state'].selection
    figures = {key: [0, 0.0] for key, _label in states}
    for refund in refunds:
        figures[refund.state][0] += 1
        figures[refund.state][1] += refund.amount
    return [[dict(states)[state], count, money(amount)] for state, (count, amount) in figures.items()]
