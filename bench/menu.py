"""The menu query at scale: 2,000 local products in 40 types against a 3,000-entry agent menu.

The agent simulator answers at once. Each round posts "/api/post_menu_list" over
HTTP to the stand-in server and measures, side by side in one run:

* the whole request, as the front-end sees it;
* the agent call inside it (the time spent in ``requests.post`` of the route);
* the difference: what the route itself costs beyond the agent call;
* the SQL statements run by the request's cursors (the stand-in's ``sql_count``).

Goal: under 50 ms beyond the agent call, and a statement count that does not
grow with the number of products.

Run: .venv/bin/python bench/menu.py  (TESSAVIN_TEST_DB=postgresql for PostgreSQL)
"""

import contextlib
import pathlib
import secrets
import statistics
import sys
import tempfile
import time

import requests

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import odoo  # noqa: E402
from odoo import sql  # noqa: E402
from odoo.tests.server import ServerThread  # noqa: E402
from odoo.tools import config  # noqa: E402

from simulators.agent import Agent, menu_entry  # noqa: E402
from tests.support.database import chosen_kind, throwaway_database  # noqa: E402

TYPES = 40
PRODUCTS_PER_TYPE = 50
CHOICE_PRODUCTS_PER_TYPE = 5
CHOICES = 3
MENU_ENTRIES = 3000
ENTRIES_PER_CLASS = 100
ROUNDS = 30
QUERY = {'date': '2024-03-01', 'storecode': 'SH0001'}


def link(number):
    return f'L{number:04d}'


def agent_menu():
    """30 classes of 100 entries, every other class split into two child classes; 9 in 10 on sale."""
    entries = [menu_entry(link(n), f'菜品{n}', 1000 + n, sale_flag='N' if n % 10 == 9 else 'Y')
               for n in range(MENU_ENTRIES)]
    classes = []
    for start in range(0, MENU_ENTRIES, ENTRIES_PER_CLASS):
        chunk = entries[start:start + ENTRIES_PER_CLASS]
        if start // ENTRIES_PER_CLASS % 2:
            half = len(chunk) // 2
            classes.append({'className': '组合', 'childClassList': [{'menuList': chunk[:half]},
                                                                    {'menuList': chunk[half:]}]})
        else:
            classes.append({'className': '单品', 'menuList': chunk})
    return classes


def local_catalogue(env):
    """40 types of 50 products; in each type 5 multiple-choice products offer 3 of the others."""
    types = env['ruvo.product.type'].create(
        [{'name': f'类别{t}', 'number': (t * 7) % TYPES, 'image': f'http://127.0.0.1/type{t}.png'}
         for t in range(TYPES)])
    singles_per_type = PRODUCTS_PER_TYPE - CHOICE_PRODUCTS_PER_TYPE
    for t, product_type in enumerate(types):
        base = t * singles_per_type
        singles = env['ruvo.product'].create([
            {'name': f'单品{base + p}', 'type_id': product_type.id, 'unit_price': 10.0 + p,
             'image': f'http://127.0.0.1/{base + p}.png',
             # every 4th product needs two identifiers on sale, joined by either comma
             'link_id': link(base + p) + ('，' if p % 2 else ',') + link(base + p + 1) if p % 4 == 3
             else link(base + p)}
            for p in range(singles_per_type)])
        env['ruvo.product'].create([
            {'name': f'套餐{t}-{m}', 'type_id': product_type.id, 'unit_price': 30.0, 'is_multiple': True,
             'link_id': '', 'line_ids': [odoo.Command.create({'product_id': singles[m * CHOICES + c].id})
                                         for c in range(CHOICES)]}
            for m in range(CHOICE_PRODUCTS_PER_TYPE)])
    return env['ruvo.product'].search_count([])


class BareClient:
    """Posts forms to the server without checking each reply against the API description, as the
    suite's client does: that check would be timed with the request."""

    def __init__(self, base_url):
        self.base_url = base_url
        self.session = requests.Session()

    def post(self, path, data=None):
        return self.session.post(self.base_url + path, data=data, timeout=60)


class TimedRequests:
    """Stands in for ``requests`` in the controller's module and adds up the time of its calls."""

    def __init__(self, real):
        self._real = real
        self.seconds = 0.0

    def __getattr__(self, name):
        return getattr(self._real, name)

    def post(self, *args, **kwargs):
        return self._timed(self._real.post, *args, **kwargs)

    def request(self, *args, **kwargs):
        return self._timed(self._real.request, *args, **kwargs)

    def _timed(self, call, *args, **kwargs):
        started = time.perf_counter()
        try:
            return call(*args, **kwargs)
        finally:
            self.seconds += time.perf_counter() - started


@contextlib.contextmanager
def counted_cursors():
    """Every cursor opened while the block runs (the request's own and any side cursor)."""
    opened = []
    original = sql.Cursor.__init__

    def init(cr, *args, **kwargs):
        original(cr, *args, **kwargs)
        opened.append(cr)

    sql.Cursor.__init__ = init
    try:
        yield opened
    finally:
        sql.Cursor.__init__ = original


@contextlib.contextmanager
def service(directory):
    """The agent simulator and the server over a fresh database holding the catalogue."""
    agent = Agent('1234567', 'bench123', '7').start()
    with throwaway_database(chosen_kind(), directory) as db_url:
        for key, value in {'db_url': db_url, 'data_dir': str(directory), 'addons_path': str(ROOT / 'addons'),
                           'init': 'ruvo_api', 'without_demo': True, 'agent_url': agent.url,
                           'apiv3_key': secrets.token_hex(16), 'log_level': 'warn'}.items():
            config[key] = value
        registry = odoo.registry()
        with registry.cursor() as cr:
            env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
            products = local_catalogue(env)
            env['account.config'].create({'name': 'bench', 'ticket': 'T1', 'deviceid': 'D1'})
            env['ir.config_parameter'].set_param('token', agent.issue_token())
        agent.set_menu(agent_menu())
        server = ServerThread(registry).start()
        try:
            yield server, registry, products
        finally:
            server.stop()
            registry.close()
            agent.stop()


def main():
    with tempfile.TemporaryDirectory() as directory, service(pathlib.Path(directory)) as (server, registry, products):
        from odoo.addons.ruvo_api.controllers import ruvo_controller  # importable once the addon is loaded
        timed = TimedRequests(ruvo_controller.requests)
        ruvo_controller.requests = timed
        client = BareClient(server.url)
        totals, agent_calls, statements = [], [], []
        reply = client.post('/api/post_menu_list', data=QUERY).json()  # warm-up
        for _ in range(ROUNDS):
            timed.seconds = 0.0
            with counted_cursors() as cursors:
                started = time.perf_counter()
                client.post('/api/post_menu_list', data=QUERY).raise_for_status()
                totals.append(time.perf_counter() - started)
            agent_calls.append(timed.seconds)
            statements.append(sum(cr.sql_count for cr in cursors))
        beyond = [total - agent for total, agent in zip(totals, agent_calls)]
        listed = sum(len(group['children']) for group in reply['data'])
        print(f'menu query, {chosen_kind()}: {products} products in {TYPES} types, {MENU_ENTRIES} agent entries, '
              f'{len(reply["data"])} types and {listed} entries listed; median of {ROUNDS} requests')
        print(f'  whole request       {statistics.median(totals) * 1000:8.1f} ms')
        print(f'  agent call          {statistics.median(agent_calls) * 1000:8.1f} ms')
        print(f'  beyond the agent    {statistics.median(beyond) * 1000:8.1f} ms   (goal < 50 ms; '
              f'max {max(beyond) * 1000:.1f} ms)')
        print(f'  SQL statements      {statistics.median(statements):8.0f}      (per request; '
              f'{products} products)')


if __name__ == '__main__':
    main()
