"""The record layer listing records with two levels of links: SQL statements and time.

For N orders, each with a partner (level 1) whose country is read (level 2), one line
(level 1, with its product and a computed subtotal summed into the order's amount) and
two tags (many2many), one listing reads every order's fields and those links on a cold
cache. The statement count must not grow with N; the time per record should stay flat.

Database: a throw-away SQLite file, or PostgreSQL with TESSAVIN_TEST_DB=postgresql.
Run: .venv/bin/python bench/host_orm.py  (or make bench)
"""
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import odoo.addons  # noqa: E402
from odoo import SUPERUSER_ID, api  # noqa: E402
from odoo.modules.registry import Registry  # noqa: E402
from tests.host.orm_data import make_orders  # noqa: E402
from tests.support.database import chosen_kind, throwaway_database  # noqa: E402

MODELS = ROOT / 'tests' / 'host' / 'models_fixture'
SIZES = [10, 100, 1000]
ROUNDS = 7


def list_orders(env: api.Environment, batch: str) -> list[tuple]:
    return [
        (order.name, order.state, order.amount, order.partner_id.name, order.partner_id.country_id.name,
         order.line_ids.mapped('product'), order.tag_ids.mapped('name'))
        for order in env['test.order'].search([('name', '=like', f'{batch}/%')])
    ]


def measure(registry: Registry, count: int) -> tuple[int, float]:
    """Statements of one cold listing, and its median time in seconds."""
    batch = f'n{count}'
    with registry.cursor() as cr:
        make_orders(api.Environment(cr, SUPERUSER_ID, {}), count, batch)
    statements, times = set(), []
    for _round in range(ROUNDS):
        with registry.cursor() as cr:
            env = api.Environment(cr, SUPERUSER_ID, {})
            before, started = cr.sql_count, time.perf_counter()
            rows = list_orders(env, batch)
            times.append(time.perf_counter() - started)
            statements.add(cr.sql_count - before)
            assert len(rows) == count
    if len(statements) != 1:
        raise AssertionError(f'the statement count varied between rounds: {sorted(statements)}')
    return statements.pop(), statistics.median(times)


def main() -> None:
    if str(MODELS) not in odoo.addons.__path__:
        odoo.addons.__path__.append(str(MODELS))
    kind = chosen_kind()
    with tempfile.TemporaryDirectory() as directory, throwaway_database(kind, pathlib.Path(directory)) as url:
        registry = Registry(url, ['orm_models'])
        try:
            print(f'database: {kind}; listing N orders with partner, country, lines and tags (cold cache)')
            print(f'{"N":>6} {"statements":>11} {"median ms":>10} {"µs/record":>10}')
            for count in SIZES:
                statements, seconds = measure(registry, count)
                print(f'{count:>6} {statements:>11} {seconds * 1000:>10.1f} {seconds * 1e6 / count:>10.1f}')
        finally:
            registry.close()


if __name__ == '__main__':
    main()
