"""The menu query at scale: 2,000 local products in 40 types against a 3,000-entry agent menu.

The agent simulator answers at once. Each round posts "/api/post_menu_list" through
the stand-in's WSGI application in this process (werkzeug's test client: the same
dispatch and transaction as over HTTP, without a client's own work in the figures)
and measures, side by side in one run:

* the whole request;
* the agent call inside it (the time spent in ``requests.post`` of the route);
* the difference: what the route itself costs beyond the agent call;
* the CPU time of the request's thread beyond the agent call (the simulator's own
  work runs in its thread, and does not count);
* the SQL statements run by the request's cursors (the stand-in's ``sql_count``).

Goal: under 25 ms beyond the agent call, and a statement count that does not
grow with the number of products.

Run: .venv/bin/python bench/menu.py  (TESSAVIN_TEST_DB=postgresql for PostgreSQL)
"""

import contextlib
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import odoo  # noqa: E402

from tests.support.inprocess import TimedRequests, addon_registry, client, measure, post, spread  # noqa: E402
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


@contextlib.contextmanager
def service(directory):
    """The agent simulator and the application over a fresh database holding the catalogue."""
    agent = Agent('1234567', 'bench123', '7').start()
    with throwaway_database(chosen_kind(), directory) as db_url:
        registry = addon_registry(db_url, directory, agent_url=agent.url)
        with registry.cursor() as cr:
            env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
            products = local_catalogue(env)
            env['account.config'].create({'name': 'bench', 'ticket': 'T1', 'deviceid': 'D1'})
            env['ir.config_parameter'].set_param('token', agent.issue_token())
        with registry.cursor() as cr:
            for table in ('ruvo_product', 'ruvo_product_line', 'ruvo_product_type'):
                cr.execute(f'ANALYZE {table}')  # planner statistics, as autovacuum would gather them
        agent.set_menu(agent_menu())
        try:
            yield registry, products
        finally:
            registry.close()
            agent.stop()


def main():
    with tempfile.TemporaryDirectory() as directory, service(pathlib.Path(directory)) as (registry, products):
        from odoo.addons.ruvo_api.controllers import ruvo_controller  # importable once the addon is loaded
        timed = ruvo_controller.requests = TimedRequests(ruvo_controller.requests)
        app = client(registry)
        reply = post(app, '/api/post_menu_list', QUERY)  # warm-up
        figures = measure(app, '/api/post_menu_list', QUERY, ROUNDS, timed)
        listed = sum(len(group['children']) for group in reply['data'])
        print(f'menu query, {chosen_kind()}: {products} products in {TYPES} types, {MENU_ENTRIES} agent entries, '
              f'{len(reply["data"])} types and {listed} entries listed; median (range) of {ROUNDS} requests')
        print(f'  whole request        {spread(figures.wall)}')
        print(f'  agent call           {spread(figures.outside)}')
        print(f'  beyond the agent     {spread(figures.beyond)}   (goal ≤ 25 ms)')
        print(f'  CPU beyond the agent {spread(figures.cpu)}')
        print(f'  SQL statements       {spread(figures.statements, 1, "   ")}')


if __name__ == '__main__':
    main()
