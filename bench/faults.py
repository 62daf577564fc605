"""Faults: orders through the whole road while the partners fail and workers die.

The service runs with 4 workers on a throw-away PostgreSQL database: on the
stand-in (``python -m odoo serve --workers 4``, the default) or on a real Odoo 16
(``--host odoo16``: ``odoo-bin`` with 4 prefork workers and one cron worker, from
the environment ``make test-odoo16`` prepares). Customers sign in, order (three
in four pay with WeChat Pay, one in four with vouchers alone), pay, follow their
order until it is done or failed, and ask for the refund of a paid order that
failed, retrying what fails as a front-end would. Meanwhile the ordering agent,
WeChat and WeChat Pay fail 5 % of the calls they get (half answer 500 at once,
half do what they are asked and answer after the service's ``outside_timeout``),
and one worker is killed every few seconds.

At the end, counted against the simulators' records:

* double placings: automatic orders at the agent that got their detail (the store
  and pickup method: a meal to make) beyond one per line of their order (or for an
  order the service does not hold); a registration whose answer was lost is made
  again, and the empty registrations it leaves are counted apart;
* repeated notices: pickup notices beyond one per line of their order;
* lost payments: payments WeChat Pay took for an order that was neither
  placed with the agent nor refunded, nor left to staff;
* false refunds: refund orders "done" that WeChat Pay did not make;
* reused references: a merchant number WeChat Pay holds for another order or
  refund than the service's record of that number;
* pickup codes whose notice never went out: lines with pickup codes beyond the
  notices their order got;
* orders left for staff: orders with a line sent to the agent but unconfirmed.

The counts are taken again every few seconds after the load, until all are zero or
``SETTLE`` seconds have passed (the scheduler's work goes on after the customers'),
and printed with the time they took to get there.

Run: .venv/bin/python bench/faults.py [ORDERS] [--host stand-in|odoo16] [--servers N]   (PostgreSQL on 127.0.0.1:5432)
``--servers 2`` runs two servers on the one database and spreads the customers over them.
"""

import argparse
import collections
import contextlib
import json
import os
import pathlib
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import psycopg
import requests

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import odoo  # noqa: E402
from odoo.modules.registry import Registry  # noqa: E402
from odoo.tools import config  # noqa: E402

from simulators.wechat_pay import OrderExpired  # noqa: E402
from simulators.world import outside_world  # noqa: E402
from tests.support.database import POSTGRES_SERVER, database_prefix, postgres_database  # noqa: E402
from tests.support.processes import free_port  # noqa: E402
from tests.odoo16.conftest import RunningOdoo  # noqa: E402
from tests.support.records import STORE  # noqa: E402
from odoo16 import environment as odoo16_env  # noqa: E402

CUSTOMERS = 12  # at once
WORKERS = 4
FAULT_RATE = 0.05
OUTSIDE_TIMEOUT = 1.0
LATE_ANSWER = 1.5  # seconds: past the service's time-out
KILL_EVERY = 3.0  # seconds
TRIES = 8  # a customer's tries of one step
POLLS = 30
SETTLE = 90  # seconds after the load for the counts to reach zero
HOST = '127.0.0.1'


def write_configuration(path, world, db_url, port, notify_url):
    world.write_service_config(
        path, notify_url,
        db_url=db_url,
        data_dir=str(path.parent),
        addons_path=str(ROOT / 'addons'),
        http_interface=HOST,
        http_port=port,
        workers=WORKERS,
        outside_timeout=OUTSIDE_TIMEOUT,
        log_level='critical',
    )


def wait_until_serving(url, server):
    for _ in range(1200):
        if server.poll() is not None:
            sys.exit(f'the service stopped: exit code {server.returncode}')
        try:
            requests.post(url + '/api/post_user_token', data={'token': 'x'}, timeout=2)
            return
        except requests.RequestException:
            time.sleep(0.1)
    sys.exit('the service did not start')


class StandInRecords:
    """``call(model, method, *args, **kwargs)`` in a transaction of the stand-in's registry, as an RPC would
    (``read`` takes the ids first)."""

    def __init__(self, registry):
        self.registry = registry

    def call(self, model, method, *args, **kwargs):
        with self.registry.cursor() as cr:
            records = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})[model]
            if method in ('read', 'write'):
                records, args = records.browse(args[0]), args[1:]
            result = getattr(records, method)(*args, **kwargs)
            return result.ids if isinstance(result, odoo.models.BaseModel) else result


def stop_all(servers):
    for server in servers:
        server.terminate()
    for server in servers:
        server.wait(timeout=30)


@contextlib.contextmanager
def stand_in(directory, world, count):
    """``count`` servers ``python -m odoo serve --workers 4`` on one throw-away PostgreSQL database (the
    first installs the addon): their addresses, their processes and the records."""
    with postgres_database() as db_url:
        ports = [free_port() for _ in range(count)]
        urls, servers = [f'http://{HOST}:{port}' for port in ports], []
        try:
            for number, port in enumerate(ports):
                configuration = directory / f'tessavin-{number}.conf'
                write_configuration(configuration, world, db_url, port, notify_url=urls[0])
                install = ['-i', 'ruvo_api', '--without-demo'] if number == 0 else []
                servers.append(subprocess.Popen([sys.executable, '-m', 'odoo', 'serve', '-c', str(configuration),
                                                 *install], cwd=ROOT,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                wait_until_serving(urls[number], servers[number])
            config.parse_config(['-c', str(configuration)])
            registry = Registry.new(db_url, ['ruvo_api'])
            yield urls, servers, StandInRecords(registry)
            registry.engine.dispose()
        finally:
            stop_all(servers)


@contextlib.contextmanager
def odoo16(directory, world, count):
    """``count`` real Odoo 16 servers (the environment ``make test-odoo16`` prepares, or
    ``TESSAVIN_ODOO16``), each with 4 prefork workers and one cron worker, on one throw-away
    PostgreSQL database."""
    home = pathlib.Path(os.environ.get('TESSAVIN_ODOO16', ROOT / '.odoo16'))
    if not (home / 'environment.json').is_file():
        sys.exit(f'bench/faults.py --host odoo16 needs the environment of make test-odoo16 in {home}')
    environment = json.loads((home / 'environment.json').read_text(encoding='utf-8'))
    odoo16_env.ensure_role()
    db = f'{database_prefix()}faults_{random.getrandbits(32):08x}'
    ports = [{'http': free_port(), 'gevent': free_port()} for _ in range(count)]
    urls, servers = [f'http://{HOST}:{port["http"]}' for port in ports], []
    rcfile = directory / 'odoo.conf'
    odoo16_env.write_configuration(rcfile, environment, db, ports[0], {
        **world.settings(notify_url_base=urls[0]), 'outside_timeout': OUTSIDE_TIMEOUT, 'workers': WORKERS,
        'log_level': 'critical'})
    odoo_bin = [environment['python'], environment['odoo_bin']]
    addons_path = ','.join(environment['addons_path'])
    try:
        subprocess.run([*odoo_bin, '-c', str(rcfile), '-i', 'ruvo_api', '--stop-after-init'], check=True,
                       capture_output=True, timeout=600)
        log_file = directory / 'odoo.log'
        with open(log_file, 'w', encoding='utf-8') as log:
            for port in ports:
                servers.append(subprocess.Popen(
                    [*odoo_bin, f'--addons-path={addons_path}', 'server', '-c', str(rcfile),
                     f'--http-port={port["http"]}', f'--gevent-port={port["gevent"]}'],
                    stdout=log, stderr=subprocess.STDOUT))
        try:
            for url, server in zip(urls, servers):
                wait_until_serving(url, server)
            running = RunningOdoo(urls[0], db, rcfile, odoo_bin, addons_path, servers[0], log_file, 0.0, urls[0],
                                  f'http://{HOST}:{ports[0]["gevent"]}', proxy=None)
            running.uid = running.rpc('common', 'login', db, *running.admin)
            yield urls, servers, running
        finally:
            stop_all(servers)
    finally:
        odoo16_env.postgres(f'DROP DATABASE IF EXISTS {db} WITH (FORCE)')


HOSTS = {'stand-in': stand_in, 'odoo16': odoo16}


def arrange(records, world):
    """The app credentials, a valid agent token and two products."""
    # the addon's data holds the application's record, for staff to fill in
    wxapi = records.call('api.config', 'search', [('name', '=', 'wxapi')])
    records.call('api.config', 'write', wxapi, {'app_id': world.app_id, 'secret': world.app_secret})
    records.call('ir.config_parameter', 'set_param', 'token', world.sims.agent.issue_token())
    return records.call('ruvo.product', 'create', [
        {'name': '牛肉汉堡', 'link_id': '1001', 'unit_price': 10.0},
        {'name': '可乐', 'link_id': '1002', 'unit_price': 9.9},
    ])


def give_vouchers(records, token, product_ids):
    [user_id] = records.call('ruvo.user', 'search', [('token', '=', token)], limit=1)
    return records.call('ruvo.coupon', 'create', [
        {'code': f'V{random.getrandbits(48):012X}', 'name': '兑换券', 'product_id': product_id,
         'state': 'exchange', 'ruvo_user_id': user_id, 'start_date': '2024-01-01', 'end_date': '2099-12-31'}
        for product_id in product_ids])


class Killer(threading.Thread):
    """Kills one worker process of the servers every ``KILL_EVERY`` seconds; its server starts another."""

    def __init__(self, master_pids):
        super().__init__(daemon=True)
        self.master_pids = master_pids
        self.done = threading.Event()
        self.kills = 0

    def workers(self):
        paths = [pathlib.Path(f'/proc/{pid}/task/{pid}/children') for pid in self.master_pids]
        return [int(pid) for path in paths for pid in path.read_text().split()]

    def run(self):
        while not self.done.wait(KILL_EVERY):
            workers = self.workers()
            if workers:
                try:
                    os.kill(random.choice(workers), signal.SIGKILL)
                    self.kills += 1
                except ProcessLookupError:
                    pass


class Customer:
    """One customer's road for one order, retrying each step as a front-end would."""

    def __init__(self, url, world, records, product_ids, number):
        self.url, self.world, self.records = url, world, records
        self.product_ids = product_ids
        self.number = number
        self.session = requests.Session()

    def post(self, path, **options):
        """The JSON answer of one call, or None when the call failed (500, a killed worker)."""
        try:
            response = self.session.post(self.url + path, timeout=30, **options)
        except requests.RequestException:
            return None
        if response.status_code != 200:
            return None
        return response.json()

    def tried(self, path, done=lambda answer: answer is not None, **options):
        for _ in range(TRIES):
            answer = self.post(path, **options)
            if done(answer):
                return answer
            time.sleep(0.1)
        return None

    def sign_in(self):
        for _ in range(TRIES):
            code = self.world.sims.wechat.issue_code(openid=f'o-bench-{self.number % 97:03d}', nickname='顾客')
            answer = self.post('/api/post_user_login', data={'code': code})
            if answer and answer.get('data', {}).get('token'):
                return answer['data']['token']
        return None

    def order(self, token):
        basket = {'token': token, 'type': 1, 'phone': '13800138000', **STORE}
        if self.number % 4 == 3:
            coupons = give_vouchers(self.records, token, self.product_ids)
            data = [{'product_id': p, 'coupon_id': [c], 'num': 1} for p, c in zip(self.product_ids, coupons)]
            answer = self.post('/api/post_coupon_sale_order', json={**basket, 'data': data})
            return answer.get('order_id') if answer else self.newest_order(token)
        data = [{'product_id': p, 'coupon_id': [], 'num': 1} for p in self.product_ids]
        answer = self.tried('/api/create_sale_order', lambda a: a and a.get('code') == 200, json={**basket, 'data': data})
        if not answer:
            return None
        prepay = self.tried('/api/wechat_jsapi_payment', lambda a: a and a.get('code') == 200,
                            json={'token': token, 'order_id': answer['order_id'], 'description': '午餐'})
        if not prepay:
            return None
        try:
            self.world.sims.wechat_pay.pay(answer['order_name'])
        except OrderExpired:
            return None
        self.tried('/api/post_change_sale_order_state', data={'order_id': answer['order_id']})
        return answer['order_id']

    def newest_order(self, token):
        listed = self.tried('/api/post_sale_order_list', data={'token': token})
        orders = [entry for entry in (listed or {}).get('data', []) if entry['state'] != 'cancel']
        return max((entry['order_id'] for entry in orders), default=None)

    def follow(self, token, order_id):
        state = None
        for _ in range(POLLS):
            answer = self.post('/api/post_pay_result', data={'token': token, 'order_id': order_id})
            if answer and 'data' in answer:
                state = answer['data']['state']
                if state in ('done', 'fail'):
                    break
            time.sleep(0.2)
        return state

    def refund_if_failed(self, token, order_id, state):
        if state != 'fail':
            return
        detail = self.post('/api/post_sale_order_list_line', data={'token': token, 'order_id': order_id})
        [order] = self.records.call('sale.order', 'read', [order_id], ['is_paid', 'amount', 'name', 'transaction_id'])
        if detail is None or not (order['is_paid'] and order['amount'] > 0):
            return
        self.tried('/api/wechat_jsapi_refund', lambda a: a and a.get('code') == 200,
                   data={'token': token, 'id': str(order_id), 'out_trade_no': order['name'],
                         'transaction_id': order['transaction_id']})

    def road(self):
        token = self.sign_in()
        if not token:
            return 'not signed in'
        order_id = self.order(token)
        if not order_id:
            return 'not ordered'
        state = self.follow(token, order_id)
        self.refund_if_failed(token, order_id, state)
        return state


def open_calls(records):
    """The outside calls neither confirmed nor cancelled, by kind and state: where the counts above wait."""
    calls = records.call('ruvo.outside.call', 'search_read', [('state', 'not in', ('done', 'cancel'))], ['kind', 'state'])
    return dict(collections.Counter(f"{call['kind']} {call['state']}" for call in calls))


def count_faults(records, sims):
    """The seven counts, each zero when all went well."""
    orders = {order['id']: order for order in records.call('sale.order', 'search_read', [], ['name', 'amount'])}
    names = {order_id: order['name'] for order_id, order in orders.items()}
    lines = collections.Counter()
    for_staff, coded = set(), collections.Counter()
    for line in records.call('sale.order.line', 'search_read', [], ['sale_order_id', 'detail_state', 'pick_code']):
        name = names[line['sale_order_id'][0]]
        lines[name] += 1
        if line['detail_state'] == 'unconfirmed':
            for_staff.add(name)
        if line['pick_code']:
            coded[name] += 1
    amounts = {order['name']: round(order['amount'] * 100) for order in orders.values()}
    refunds = {refund['name']: (refund['sale_order_id'] and names.get(refund['sale_order_id'][0]), refund['state'])
               for refund in records.call('sale.refund.order', 'search_read', [], ['name', 'sale_order_id', 'state'])}
    placed = collections.Counter(auto.body['orderno'] for auto in sims.agent.orders.values() if auto.orderdetail is not None)
    double = sum(max(0, count - lines[name]) for name, count in placed.items())
    noticed = collections.Counter(message['data']['keyword2']['value'] for message in sims.wechat.messages)
    repeated = sum(max(0, count - lines[name]) for name, count in noticed.items())
    unnoticed = sum(max(0, count - noticed[name]) for name, count in coded.items())
    refunded = {refund.order.out_trade_no for refund in sims.wechat_pay.refunds.values()}
    paid = [order for order in sims.wechat_pay.orders.values() if order.transaction_id]
    lost = sum(1 for order in paid if not placed[order.out_trade_no]
               and order.out_trade_no not in refunded and order.out_trade_no not in for_staff)
    made = {number for number, refund in sims.wechat_pay.refunds.items() if refund.status == 'SUCCESS'}
    false = sum(1 for number, (_order, state) in refunds.items() if state == 'done' and number not in made)
    reused = sum(1 for name, order in sims.wechat_pay.orders.items() if name in amounts and amounts[name] != order.total)
    reused += sum(1 for number, refund in sims.wechat_pay.refunds.items()
                  if number in refunds and refunds[number][0] != refund.order.out_trade_no)
    return double, repeated, lost, false, reused, unnoticed, len(for_staff)


def empty_registrations(sims):
    """Registrations at the agent without a detail: no meal."""
    return sum(1 for auto in sims.agent.orders.values() if auto.orderdetail is None)


def main():
    arguments = argparse.ArgumentParser(description='Orders through the whole road while partners fail and workers die.')
    arguments.add_argument('orders', nargs='?', type=int, default=500)
    arguments.add_argument('--host', choices=HOSTS, default='stand-in')
    arguments.add_argument('--servers', type=int, default=1, help='servers on the one database, customers spread over them')
    options = arguments.parse_args()
    try:
        psycopg.connect(POSTGRES_SERVER + '/postgres', connect_timeout=5).close()
    except psycopg.OperationalError:
        sys.exit(f'bench/faults.py needs a PostgreSQL server at {POSTGRES_SERVER}')
    with tempfile.TemporaryDirectory() as directory, outside_world(pathlib.Path(directory)) as world:
        os.chmod(directory, 0o700)
        sims = world.sims
        sims.wechat_pay.notify_tries, sims.wechat_pay.notify_interval = 10, 0.5
        with HOSTS[options.host](pathlib.Path(directory), world, options.servers) as (urls, servers, records):
            product_ids = arrange(records, world)
            for party in (sims.agent, sims.wechat, sims.wechat_pay):
                party.chaos(FAULT_RATE, LATE_ANSWER)
            killer = Killer([server.pid for server in servers])
            killer.start()
            started = time.monotonic()
            with ThreadPoolExecutor(CUSTOMERS) as pool:
                outcomes = collections.Counter(pool.map(
                    lambda n: Customer(urls[n % len(urls)], world, records, product_ids, n).road(),
                    range(options.orders)))
            killer.done.set()
            killer.join()
            elapsed = time.monotonic() - started
            settled = time.monotonic()
            # Late answers and resent notifications come in before anything is counted.
            time.sleep(LATE_ANSWER + 3)
            counts = count_faults(records, sims)
            while any(counts) and time.monotonic() - settled < SETTLE:
                time.sleep(5)
                counts = count_faults(records, sims)
            double, repeated, lost, false, reused, unnoticed, for_staff = counts
            print(f'{options.host}, {options.servers} server(s): {options.orders} customers in {elapsed:.0f} s, '
                  f'{killer.kills} workers killed, outcomes {dict(outcomes)}; counted {time.monotonic() - settled:.0f} s '
                  f'after the load; {empty_registrations(sims)} empty registrations at the agent (no detail: no meal)')
            print(f'faults: {options.orders} orders, {double} double placings, {repeated} repeated notices, '
                  f'{lost} lost payments, {false} false refunds, {reused} reused references, '
                  f'{unnoticed} pickup codes whose notice never went out, {for_staff} orders left for staff')
            print(f'outside calls neither confirmed nor cancelled: {open_calls(records)}')


if __name__ == '__main__':
    main()
