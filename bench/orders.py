"""The order list and the fulfilment poll at scale.

* "/api/post_sale_order_list" for a user with 1,000 orders of 3 lines each;
* "/api/post_pay_result" for an order of 50 waiting lines, each of which gets its
  pickup code from the agent simulator and sends one pickup notice to the WeChat
  simulator in that call (the lines are put back to waiting before every round);
* "/api/post_pay_result" for the same order once every line has its code (nothing
  to ask: what the poll costs by itself).

Each request goes over HTTP to the stand-in server; measured side by side in one
run: the whole request, the time spent in the outside calls inside it, and the SQL
statements run by the request's cursors (the stand-in's ``sql_count``).

Goal: the list under 100 ms, with a statement count that does not grow with the
number of orders.

Run: .venv/bin/python bench/orders.py  (TESSAVIN_TEST_DB=postgresql for PostgreSQL)
"""

import contextlib
import pathlib
import secrets
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import odoo  # noqa: E402
from odoo.tests.server import ServerThread  # noqa: E402
from odoo.tools import config  # noqa: E402

from tests.support.inprocess import TimedRequests, counted_cursors  # noqa: E402
from simulators.agent import Agent, placed  # noqa: E402
from simulators.wechat import WeChat  # noqa: E402
from tests.support.client import ApiClient  # noqa: E402
from tests.support.database import chosen_kind, throwaway_database  # noqa: E402

ORDERS = 1000
LINES_PER_ORDER = 3
POLLED_LINES = 50
ROUNDS = 30
STORE = {'store_name': '南京东路店', 'store_code': 'SH0001', 'store_address': '上海市黄浦区南京东路300号',
         'store_phone': '021-63500001', 'city_name': '上海', 'city_code': '310100', 'phone': '13800138000'}


def order_products(env):
    """The products of every order's lines."""
    return env['ruvo.product'].create(
        [{'name': f'菜品{n}', 'link_id': str(1000 + n), 'unit_price': 10.0 + n, 'image': f'http://127.0.0.1/{n}.png'}
         for n in range(LINES_PER_ORDER)])


def done_orders(env, user, products, count):
    """``count`` orders of ``user`` with one line of each product, every line with its pickup code."""
    env['sale.order'].create([
        {**STORE, 'ruvo_user_id': user.id, 'type': '1', 'state': 'done', 'is_paid': True,
         'line_ids': [odoo.Command.create({'product_id': product.id, 'unit_price': product.unit_price,
                                           'detail_state': 'success', 'pick_code': f'A{n}'})
                      for product in products]}
        for n in range(count)])


def arrange(env, agent):
    """The user with 1,000 placed orders, and one paid order of 50 lines the agent has placed."""
    products = order_products(env)
    user = env['ruvo.user'].create({'name': '测试用户', 'openid': 'o-bench', 'token': secrets.token_urlsafe(32)})
    done_orders(env, user, products, ORDERS)
    uuids = [secrets.token_hex(16) for _ in range(POLLED_LINES)]
    for n, uuid in enumerate(uuids):
        agent.set_done_order(uuid, placed(f'B{n:04d}'))
    poller = env['ruvo.user'].create({'name': '另一用户', 'openid': 'o-poll', 'token': secrets.token_urlsafe(32)})
    polled = env['sale.order'].create({
        **STORE, 'ruvo_user_id': poller.id,
        'type': '1', 'state': 'paid', 'is_paid': True,
        'line_ids': [odoo.Command.create({'product_id': products[0].id, 'unit_price': 0, 'uuid': uuid})
                     for uuid in uuids]})
    return user.token, poller.token, polled.id


def reopen(registry, order_id):
    """Puts the polled order's lines back to waiting for their codes."""
    with registry.cursor() as cr:
        order = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})['sale.order'].browse(order_id)
        order.line_ids.write({'detail_state': 'wait', 'pick_code': False, 'phone': False})
        order.state = 'paid'


@contextlib.contextmanager
def service(directory):
    """The agent and WeChat simulators and the server over a fresh database holding the orders."""
    app_id, app_secret = 'wx' + secrets.token_hex(8), secrets.token_hex(16)
    agent = Agent('1234567', 'bench123', '7').start()
    wechat = WeChat(app_id, app_secret).start()
    with throwaway_database(chosen_kind(), directory) as db_url:
        for key, value in {'db_url': db_url, 'data_dir': str(directory), 'addons_path': str(ROOT / 'addons'),
                           'init': 'ruvo_api', 'without_demo': True, 'agent_url': agent.url,
                           'auto_order_url': agent.url, 'wechat_api_url': wechat.url,
                           'pick_template_id': 'bench-template', 'apiv3_key': secrets.token_hex(16),
                           'log_level': 'warn'}.items():
            config[key] = value
        registry = odoo.registry()
        with registry.cursor() as cr:
            env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
            env['api.config'].create({'name': 'wxapi', 'app_id': app_id, 'secret': app_secret})
            token, poll_token, polled = arrange(env, agent)
        server = ServerThread(registry).start()
        try:
            yield server, registry, token, poll_token, polled
        finally:
            server.stop()
            registry.close()
            wechat.stop()
            agent.stop()


def measure(client, registry, timed, path, data, before=None):
    """Median whole-request time, median outside-call time and median SQL statements of ROUNDS requests."""
    totals, outside, statements = [], [], []
    for _ in range(ROUNDS):
        if before:
            before()
        timed.seconds = 0.0
        with counted_cursors() as cursors:
            started = time.perf_counter()
            client.post(path, data=data).raise_for_status()
            totals.append(time.perf_counter() - started)
        outside.append(timed.seconds)
        statements.append(sum(cr.sql_count for cr in cursors))
    return statistics.median(totals) * 1000, statistics.median(outside) * 1000, statistics.median(statements)


def report(title, total, outside, statements):
    print(f'{title}\n  whole request {total:8.1f} ms   outside calls {outside:8.1f} ms   '
          f'beyond them {total - outside:8.1f} ms   SQL statements {statements:6.0f}')


def main():
    with tempfile.TemporaryDirectory() as directory, service(pathlib.Path(directory)) as (
            server, registry, token, poll_token, polled):
        # importable once the addon is loaded
        from odoo.addons.ruvo_api.controllers import order_controller
        from odoo.addons.ruvo_api.helpers import fulfilment
        timed = TimedRequests(order_controller.requests)
        order_controller.requests = fulfilment.requests = timed
        client = ApiClient(server.url)
        listed = client.post('/api/post_sale_order_list', data={'token': token}).json()['data']  # warm-up
        print(f'orders, {chosen_kind()}: median of {ROUNDS} requests each')
        report(f'post_sale_order_list, {len(listed)} orders of {LINES_PER_ORDER} lines (goal < 100 ms)',
               *measure(client, registry, timed, '/api/post_sale_order_list', {'token': token}))
        report(f'post_pay_result, {POLLED_LINES} waiting lines: {POLLED_LINES} agent calls and notices',
               *measure(client, registry, timed, '/api/post_pay_result', {'token': poll_token, 'order_id': polled},
                        before=lambda: reopen(registry, polled)))
        report(f'post_pay_result, {POLLED_LINES} lines with their codes: nothing to ask',
               *measure(client, registry, timed, '/api/post_pay_result', {'token': poll_token, 'order_id': polled}))


if __name__ == '__main__':
    main()
