"""``bench/load.py --host odoo16``: nginx → HAProxy → Odoo 16's workers → PostgreSQL, beside Odoo's own empty route.

The Odoo 16 environment ``make test-odoo16`` prepares (``.odoo16/``) serves a fresh database with
``ruvo_api`` and the data of the stand-in's load bench (a user with 20 redeemed vouchers and 50
orders of 3 lines among 1,000 users) plus a user of 1,000 orders, as docs/deployment.md runs it:
Odoo with ``--workers W`` (no cron worker, whose wake-ups would be counted) behind nginx and HAProxy's
queue as ``etc/`` ships them. Each route is driven by wrk (64 connections) in slices taken in turn
with Odoo's ``/web/health`` (``auth='none'``, constant JSON), so that the machine's slower spells fall
on all of them alike. Printed per route and W: requests a second, p50/p99, CPU ms a request of
the Odoo processes (from /proc), the addon's added CPU over the empty route, and the SQL
statements of one request (Odoo's own SQL log, one worker); and post_user_token on one worker with
and without ``dbfilter``, with the connections it opens to PostgreSQL's ``postgres`` database.

Goals: added CPU post_user_token ≤ 0.2 ms, the voucher list of 20 ≤ 0.5 ms, the order list of 50
orders ≤ 1.5 ms and growing no faster than 15 µs an order; p99 ≤ 5 × p50; no answer but 200.
"""
import contextlib
import json
import os
import pathlib
import secrets
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import requests

from bench.load import CONNECTIONS, ORDERS, VOUCHERS, Tally, drive, group_cpu_seconds, wrk_script
from tests.support.processes import free_port
from odoo16.front import Front
from odoo16 import environment as odoo16_env

ROOT = pathlib.Path(__file__).resolve().parent.parent
LONG_HISTORY = 1000
EMPTY = 'empty'
# name: (path, whose token, how the order list is asked)
ROUTES = {
    EMPTY: ('/web/health', None),
    'post_user_token': ('/api/post_user_token', 'user'),
    'post_search_user_coupon': ('/api/post_search_user_coupon', 'user'),
    'post_sale_order_list': ('/api/post_sale_order_list', 'user'),
    f'post_sale_order_list ({LONG_HISTORY})': ('/api/post_sale_order_list', 'long_history'),
}
GOALS_MS = {'post_user_token': 0.2, 'post_search_user_coupon': 0.5, 'post_sale_order_list': 1.5}
GOAL_PER_ORDER_US = 15
GOAL_TAIL = 5
STARTUP_SECONDS = 120
# Odoo 16's shell runs this with ``env``: the data, committed, and the tokens on one line.
ARRANGE = f'''
import json, sys
sys.path.insert(0, {str(ROOT)!r})
from bench.data import load_data
tokens = load_data(env, {VOUCHERS}, {ORDERS}, {LONG_HISTORY})
env.cr.commit()
print('TOKENS', json.dumps(tokens))
'''


def environment():
    path = ROOT / '.odoo16' / 'environment.json'
    if not path.is_file():
        sys.exit('bench/load.py --host odoo16 needs the Odoo 16 environment: make test-odoo16 (or python -m odoo16.environment prepare)')
    return json.loads(path.read_text(encoding='utf-8'))


def arrange(odoo16, directory, db):
    """The addon installed on ``db`` with the data; the tokens."""
    conf = directory / 'install.conf'
    odoo16_env.write_configuration(conf, odoo16, db, {'http': free_port(), 'gevent': free_port()},
                                   {'workers': 0, 'log_level': 'warn'})
    odoo_bin = [odoo16['python'], odoo16['odoo_bin']]
    subprocess.run([*odoo_bin, '-c', str(conf), '-i', 'ruvo_api', '--stop-after-init'], check=True,
                   capture_output=True, timeout=600)
    shell = subprocess.run([*odoo_bin, 'shell', '-c', str(conf), '--no-http'], input=ARRANGE, text=True,
                           capture_output=True, check=True, timeout=600)
    tokens = json.loads(next(line for line in shell.stdout.splitlines() if line.startswith('TOKENS '))[7:])
    odoo16_env.postgres('ANALYZE', db)  # the planner's statistics of the new tables, as autovacuum would
    return tokens


@contextlib.contextmanager
def serving(odoo16, directory, db, workers, settings=None, front=True):
    """Odoo 16 with ``workers`` workers, behind nginx and HAProxy unless ``front`` is false: the Odoo
    process, the URL to ask and Odoo's log."""
    ports = {'http': free_port(), 'gevent': free_port(), 'queue': free_port(), 'nginx': free_port()}
    conf = directory / f'odoo-{workers}.conf'
    odoo16_env.write_configuration(conf, odoo16, db, ports, {'workers': workers, 'max_cron_threads': 0,
                                                              **(settings or {})})
    log = directory / f'odoo-{workers}.log'
    with open(log, 'w') as out:
        process = subprocess.Popen([odoo16['python'], odoo16['odoo_bin'], '-c', str(conf)], stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    proxies = Front(directory / f'front-{workers}', ports, workers) if front else None
    url = proxies.url if proxies else f'http://127.0.0.1:{ports["http"]}'
    try:
        if proxies:
            proxies.start()
        deadline = time.monotonic() + STARTUP_SECONDS
        while time.monotonic() < deadline and process.poll() is None:
            with contextlib.suppress(requests.ConnectionError):
                if requests.get(url + '/web/health', timeout=5).status_code == 200:
                    break
            time.sleep(0.3)
        else:
            raise RuntimeError(f'Odoo 16 did not come up:\n{log.read_text()[-4000:]}')
        yield process, url, log
    finally:
        if proxies:
            proxies.stop()
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=60)


def queries(log, db):
    """The statements Odoo's SQL log has shown on ``db`` so far."""
    return sum(f' {db} odoo.sql_db: [' in line and '] query: ' in line for line in log.read_text().splitlines())


def statements(odoo16, directory, db, tokens):
    """{route: SQL statements of one request} from Odoo's SQL log, after a first request of each; asked
    of Odoo directly, so that no health check of HAProxy's falls among them."""
    counts = {}
    with serving(odoo16, directory, db, 1, {'log_handler': 'odoo.sql_db:DEBUG'}, front=False) as (_, url, log):
        for name, (path, whose) in ROUTES.items():
            ask = (lambda: requests.get(url + path, timeout=30)) if whose is None else \
                (lambda: requests.post(url + path, data={'token': tokens[whose]}, timeout=30))
            ask()
            before = queries(log, db)
            ask().raise_for_status()
            time.sleep(0.2)
            counts[name] = queries(log, db) - before
    return counts


def postgres_sessions():
    """Connections PostgreSQL's ``postgres`` database has had since its statistics were reset."""
    import psycopg
    with psycopg.connect('postgresql://postgres@127.0.0.1:5432/postgres') as connection:
        return connection.execute("SELECT sessions FROM pg_stat_database WHERE datname = 'postgres'").fetchone()[0]


def dbfilter_cost(odoo16, directory, db, script, args):
    """{with or without dbfilter: (rps, CPU ms a request, new connections to "postgres" a request)} of
    post_user_token on one worker."""
    costs = {}
    for label, settings in (('without dbfilter', {}), ('with dbfilter', {'dbfilter': f'^{db}$'})):
        with serving(odoo16, directory, db, 1, settings) as (process, url, _):
            drive(url + ROUTES['post_user_token'][0], script, args.warmup)
            sessions, cpu = postgres_sessions(), group_cpu_seconds(process.pid)
            run = drive(url + ROUTES['post_user_token'][0], script, args.duration)
            costs[label] = (run['requests'] / run['seconds'], (group_cpu_seconds(process.pid) - cpu) * 1000 / run['requests'],
                            (postgres_sessions() - sessions) / run['requests'])
    return costs


def measure(url, process, scripts, args):
    """{route: figures} of the routes driven in slices taken in turn."""
    tallies = {name: Tally() for name in ROUTES}
    for name in ROUTES:
        drive(url + ROUTES[name][0], scripts[name], args.warmup)
    names = list(ROUTES)
    for turn in range(args.slices):
        for name in names if turn % 2 == 0 else names[::-1]:
            cpu = group_cpu_seconds(process.pid)
            run = drive(url + ROUTES[name][0], scripts[name], args.duration // args.slices)
            tallies[name].add(run, group_cpu_seconds(process.pid) - cpu)
    return {name: tally.figures() for name, tally in tallies.items()}


def report(results, counts, costs, args):
    print(f'Odoo 16 behind nginx and HAProxy, {args.duration} s a route in {args.slices} slices after {args.warmup} s, '
          f'{CONNECTIONS} connections, PostgreSQL, {os.cpu_count()} cores')
    failed = []
    for name in ROUTES:
        print(f'\n{name}  ({counts[name]} SQL statements a request)')
        print(f'  {"W":>3} {"rps":>8} {"p50 ms":>8} {"p99 ms":>8} {"CPU ms/req":>11} {"+CPU ms":>9}')
        for workers, figures in results.items():
            route, empty = figures[name], figures[EMPTY]
            added = route['cpu_ms'] - empty['cpu_ms']
            print(f'  {workers:>3} {route["rps"]:>8.0f} {route["p50"]:>8.1f} {route["p99"]:>8.1f} '
                  f'{route["cpu_ms"]:>11.2f} {"" if name == EMPTY else f"{added:+.2f}":>9}')
            if route['p99'] > GOAL_TAIL * route['p50']:
                failed.append(f'{name} W={workers}: p99 {route["p99"]:.1f} > {GOAL_TAIL} × p50 {route["p50"]:.1f}')
            if name in GOALS_MS and added > GOALS_MS[name]:
                failed.append(f'{name} W={workers}: +{added:.2f} ms > {GOALS_MS[name]} ms')
    print('\npost_user_token on one worker, the configuration of docs/deployment.md against the same with dbfilter:')
    for label, (rps, cpu, connections) in costs.items():
        print(f'  {label:<17} {rps:>6.0f} rps {cpu:>6.2f} ms CPU a request {connections:>5.2f} new connections to "postgres" a request')
    long_name = f'post_sale_order_list ({LONG_HISTORY})'
    slopes = [(figures[long_name]['cpu_ms'] - figures['post_sale_order_list']['cpu_ms']) * 1000 / (LONG_HISTORY - ORDERS)
              for figures in results.values()]
    print(f'\norder list: {statistics.median(slopes):.1f} µs CPU an order more (median of W = '
          f'{", ".join(map(str, results))}: {", ".join(f"{s:.1f}" for s in slopes)})')
    if statistics.median(slopes) > GOAL_PER_ORDER_US:
        failed.append(f'order list grows {statistics.median(slopes):.1f} µs an order > {GOAL_PER_ORDER_US}')
    print('\ngoals: +CPU over the empty route ' + ', '.join(f'{k} <= {v} ms' for k, v in GOALS_MS.items())
          + f', the order list <= {GOAL_PER_ORDER_US} µs an order, p99 <= {GOAL_TAIL} x p50, no answer but 200: '
          + ('all met' if not failed else 'NOT MET: ' + '; '.join(failed)))


def main(args):
    odoo16 = environment()
    odoo16_env.ensure_role()
    db = f'tessavin_bench_{secrets.token_hex(4)}'
    with tempfile.TemporaryDirectory() as tmp:
        directory = pathlib.Path(tmp)
        try:
            tokens = arrange(odoo16, directory, db)
            scripts = {name: wrk_script(directory, tokens.get(whose), f'route{n}')
                       for n, (name, (_, whose)) in enumerate(ROUTES.items())}
            counts = statements(odoo16, directory, db, tokens)
            costs = dbfilter_cost(odoo16, directory, db, scripts['post_user_token'], args)
            results = {}
            for workers in args.workers:
                with serving(odoo16, directory, db, workers) as (process, url, _):
                    results[workers] = measure(url, process, scripts, args)
        finally:
            odoo16_env.postgres(f'DROP DATABASE IF EXISTS {db} WITH (FORCE)')
    report(results, counts, costs, args)
