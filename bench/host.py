"""Request latency of one indexed search: through the stand-in against a bare werkzeug application.

Both serve over real HTTP from threaded werkzeug servers in this process and look up
one of 10,000 rows by an indexed name on the same database; the stand-in through a
route of the test addon ``web_probe`` (its request transaction, environment and ORM
search), the bare application through SQLAlchemy Core on a plain engine. Requests
alternate between the two, so both see the same machine state.

Goal: median(stand-in) / median(bare) <= 1.5.

Run: .venv/bin/python bench/host.py  (TESSAVIN_TEST_DB=postgresql for PostgreSQL)
"""

import json
import pathlib
import random
import statistics
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import requests  # noqa: E402
import sqlalchemy as sa  # noqa: E402
import werkzeug.wrappers  # noqa: E402

import odoo  # noqa: E402
from odoo.service.server import threaded_server  # noqa: E402
from odoo.tests.server import ServerThread  # noqa: E402

from tests.host.probe_stack import probe_registry  # noqa: E402

ROWS = 10_000
WARMUP = 100
ROUNDS = 2_000
GOAL = 1.5


def populate(registry):
    with registry.cursor() as cr:
        items = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})['web.probe.item']
        items.create([{'name': f'item-{n:05d}'} for n in range(ROWS)])
    with registry.cursor() as cr:
        cr.execute('ANALYZE web_probe_item')  # planner statistics, as autovacuum would gather them


def bare_application(db_url):
    """The same lookup with nothing but werkzeug and SQLAlchemy Core."""
    engine = sa.create_engine(db_url)
    table = sa.Table('web_probe_item', sa.MetaData(), autoload_with=engine)
    query = sa.select(table.c.id).where(table.c.name == sa.bindparam('name')).limit(1)

    @werkzeug.wrappers.Request.application
    def application(request):
        with engine.begin() as conn:
            found = conn.execute(query, {'name': request.form['name']}).scalar()
        return werkzeug.wrappers.Response(json.dumps({'id': found or False}), content_type='application/json')

    return application


def timed_post(session, url, name):
    started = time.perf_counter()
    answer = session.post(url, data={'name': name}, timeout=30)
    elapsed = time.perf_counter() - started
    if answer.status_code != 200 or not answer.json()['id']:
        raise RuntimeError(f'{url} answered {answer.status_code} {answer.text[:80]}')
    return elapsed


def main():
    with tempfile.TemporaryDirectory() as directory, probe_registry(pathlib.Path(directory)) as registry:
        populate(registry)
        bare = threaded_server(bare_application(registry.db_url), '127.0.0.1', 0)
        threading.Thread(target=bare.serve_forever, daemon=True).start()
        with ServerThread(registry) as standin, requests.Session() as session:
            urls = {'stand-in': standin.url + '/probe/find', 'bare': f'http://127.0.0.1:{bare.server_port}/'}
            times = {side: [] for side in urls}
            names = [f'item-{random.randrange(ROWS):05d}' for _ in range(WARMUP + ROUNDS)]
            for round_number, name in enumerate(names):
                for side, url in urls.items():
                    elapsed = timed_post(session, url, name)
                    if round_number >= WARMUP:
                        times[side].append(elapsed)
        bare.shutdown()
        bare.server_close()
        medians = {side: statistics.median(values) * 1000 for side, values in times.items()}
        ratio = medians['stand-in'] / medians['bare']
        print(f'database: {registry.dialect}, {ROWS} rows, {ROUNDS} requests each')
        for side, values in times.items():
            p90 = statistics.quantiles(values, n=10)[-1] * 1000
            print(f'  {side:<9} median {medians[side]:6.2f} ms   p90 {p90:6.2f} ms')
        print(f'  ratio stand-in / bare: {ratio:.2f} (goal <= {GOAL}) {"ok" if ratio <= GOAL else "OVER GOAL"}')


if __name__ == '__main__':
    main()
