"""The order list at scale: "/api/post_sale_order_list" for a user with 1,000 orders of 3 lines
(the fulfilment poll has ``bench/poll.py``).

Each request goes through the stand-in's WSGI application in this process
(``tests/support/inprocess.py``); measured: the whole request, the CPU time of the
request's thread, and the SQL statements run by the request's cursors (``sql_count``).

Goal: the list of 1,000 orders within 50 ms (of 50 orders, 5 ms), with a statement count
that does not grow with the number of orders.

Run: .venv/bin/python bench/orders.py  (TESSAVIN_TEST_DB=postgresql for PostgreSQL;
``--orders N`` for a user of N orders)
"""

import argparse
import contextlib
import pathlib
import secrets
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import odoo  # noqa: E402

from bench.data import LINES_PER_ORDER, done_orders, order_products  # noqa: E402
from tests.support.inprocess import addon_registry, client, measure, post, spread  # noqa: E402
from tests.support.database import chosen_kind, throwaway_database  # noqa: E402

ORDERS = 1000
GOALS_MS = {1000: 50, 50: 5}  # CPU a request, by number of orders
ROUNDS = 30


@contextlib.contextmanager
def service(directory, orders):
    """A fresh database with the addon and a user of ``orders`` done orders; the registry and the user's token."""
    with throwaway_database(chosen_kind(), directory) as db_url:
        registry = addon_registry(db_url, directory)
        with registry.cursor() as cr:
            env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
            user = env['ruvo.user'].create({'name': '测试用户', 'openid': 'o-bench', 'token': secrets.token_urlsafe(32)})
            done_orders(env, user, order_products(env), orders)
            token = user.token
        try:
            yield registry, token
        finally:
            registry.close()


def report(title, figures):
    print(f'{title}\n  whole request   {spread(figures.wall)}\n  CPU             {spread(figures.cpu)}\n'
          f'  SQL statements  {spread(figures.statements, 1, "")}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--orders', type=int, default=ORDERS, help=f'orders of the user (default {ORDERS})')
    orders = parser.parse_args().orders
    rounds = max(ROUNDS, 30 * ORDERS // max(orders, 1))  # short lists: more requests, the same time
    goal = f' (goal ≤ {GOALS_MS[orders]} ms CPU)' if orders in GOALS_MS else ''
    with tempfile.TemporaryDirectory() as directory, service(pathlib.Path(directory), orders) as (registry, token):
        app = client(registry)
        listed = post(app, '/api/post_sale_order_list', {'token': token})['data']  # warm-up
        print(f'orders, {chosen_kind()}: median (range) of {rounds} requests, in process')
        report(f'post_sale_order_list, {len(listed)} orders of {LINES_PER_ORDER} lines{goal}',
               measure(app, '/api/post_sale_order_list', {'token': token}, rounds))


if __name__ == '__main__':
    main()
