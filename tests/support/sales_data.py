"""A small set of orders around the Shanghai days of 18 and 19 February 2024, with refunds, and its
daily sales worked out by hand; both the stand-in's tests and the real Odoo 16's make it."""
import datetime

SQUARE, TEMPLE = '人民广场店', '静安寺店'


def at(day, hour, minute=0):
    """A stored (UTC) time on February ``day``, 2024."""
    return datetime.datetime(2024, 2, day, hour, minute)


# store, created (UTC), state, is_paid, lines as (unit price, quantity), refunds as (amount, state)
ORDERS = [
    # 01:54 on the 19th in Shanghai: 3 units, 24.50 paid, 6.00 refunded, 12.50 being refunded, 6.00 refused
    (SQUARE, at(18, 17, 54), 'paid', True, [(18.5, 1), (6.0, 1), (0.0, 1)],
     [(6.0, 'done'), (12.5, 'draft'), (6.0, 'fail')]),
    # vouchers alone: placed, nothing paid
    (SQUARE, at(19, 3), 'paid', False, [(0.0, 2)], []),
    # 23:30 on the 18th in Shanghai
    (SQUARE, at(18, 15, 30), 'pick', True, [(20.0, 1)], []),
    (TEMPLE, at(19, 2), 'fail', True, [(30.0, 1)], [(30.0, 'done')]),
    # failed and never refunded: owed to the customer, no sale
    (TEMPLE, at(19, 7), 'fail', True, [(15.0, 1)], []),
    # neither paid nor placed: no sale
    (TEMPLE, at(19, 4), 'draft', False, [(9.9, 1)], []),
    (TEMPLE, at(19, 5), 'cancel', False, [(9.9, 1)], []),
    # paid after it was cancelled: money taken all the same
    (TEMPLE, at(19, 6), 'cancel', True, [(12.5, 1)], []),
]


def refunded_fen(refunds):
    """What the refund rule keeps as refunded: what was refunded or is being refunded, in fen."""
    return round(sum(amount for amount, state in refunds if state != 'fail') * 100)


# day, store, orders, units, paid, refunded, to refund, net
SALES = [
    ['2024-02-18', SQUARE, 1, 1, '20.00', '0.00', '0.00', '20.00'],
    ['2024-02-19', SQUARE, 2, 5, '24.50', '18.50', '0.00', '6.00'],
    ['2024-02-19', TEMPLE, 3, 3, '57.50', '30.00', '15.00', '12.50'],
]
# day, orders, units, paid, refunded, to refund, net
DAY_SALES = [
    ['2024-02-18', 1, 1, '20.00', '0.00', '0.00', '20.00'],
    ['2024-02-19', 5, 8, '82.00', '48.50', '15.00', '18.50'],
]
