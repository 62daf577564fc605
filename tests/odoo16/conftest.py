"""The addon on a real Odoo 16 (``make test-odoo16``): the environment ``odoo16/environment.py``
prepared (named by ``TESSAVIN_ODOO16``), a fresh PostgreSQL database with ``ruvo_api``
installed, and the server launched as docs/deployment.md launches it, against the simulators:
``--workers 2``, one cron worker and the long-polling process, behind nginx and HAProxy's queue
as ``etc/`` ships them (``odoo16/front.py``).

``odoo`` (session): ``odoo.url`` (nginx's), ``odoo.direct_url`` and ``odoo.gevent_url`` (Odoo's own
ports), ``odoo.front`` (nginx and HAProxy; ``odoo.front.queue.stats()``), ``odoo.db``, ``odoo.admin``
(login, password), ``odoo.rcfile``, ``odoo.odoo_bin`` (the interpreter and ``odoo-bin``),
``odoo.addons_path``, ``odoo.call(model, method, *args, **kw)`` (``execute_kw`` through ``/jsonrpc``
as the administrator), ``odoo.log()`` (the server's log so far), ``odoo.install_seconds``.

``paid_order(amount_fen)``: makes an order WeChat Pay took ``amount_fen`` for (the simulator
knows its transaction) and gives its id and name; at the end of the test these orders and their
refunds are deleted and the numbers they took given back.
"""
from __future__ import annotations

import json
import os
import secrets
import subprocess
import time
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path

import pytest
import requests

from simulators.world import OutsideWorld
from tests.support.database import database_prefix
from tests.support.processes import free_port, stop
from odoo16.front import Front
from odoo16 import environment as odoo16_env

ADMIN = ('admin', 'admin')  # the administrator a new Odoo 16 database has
STARTUP_SECONDS = 120
TIMEOUT = 60


@dataclass
class RunningOdoo:
    url: str
    db: str
    rcfile: Path
    odoo_bin: list[str]
    addons_path: str
    process: subprocess.Popen
    log_file: Path
    install_seconds: float
    direct_url: str
    gevent_url: str
    front: Front
    uid: int = 0
    admin: tuple[str, str] = ADMIN
    session: requests.Session = field(default_factory=requests.Session)

    def rpc(self, service: str, method: str, *args: object) -> object:
        body = {'jsonrpc': '2.0', 'method': 'call', 'id': 1,
                'params': {'service': service, 'method': method, 'args': list(args)}}
        answer = self.session.post(self.url + '/jsonrpc', json=body, timeout=TIMEOUT).json()
        if 'error' in answer:
            raise AssertionError(answer['error']['data']['message'])
        return answer['result']

    def call(self, model: str, method: str, *args: object, **kwargs: object) -> object:
        return self.rpc('object', 'execute_kw', self.db, self.uid, self.admin[1], model, method, list(args), kwargs)

    def log(self) -> str:
        return self.log_file.read_text(encoding='utf-8', errors='replace')

    def fill_wxapi(self, world: OutsideWorld) -> None:
        """Fills in the "wxapi" record that installing the addon made, as an administrator does."""
        wxapi = self.call('api.config', 'search', [('name', '=', 'wxapi')])
        self.call('api.config', 'write', wxapi, {'app_id': world.app_id, 'secret': world.app_secret})


@pytest.fixture(scope='session')
def odoo16() -> dict:
    return json.loads((Path(os.environ['TESSAVIN_ODOO16']) / 'environment.json').read_text(encoding='utf-8'))


@pytest.fixture(scope='session')
def odoo_database() -> Iterator[str]:
    """A database name nobody uses; the database Odoo makes under it is dropped afterwards."""
    odoo16_env.ensure_role()
    name = f'{database_prefix()}odoo16_{secrets.token_hex(4)}'
    yield name
    odoo16_env.postgres(f'DROP DATABASE IF EXISTS {name} WITH (FORCE)')


@pytest.fixture(scope='session')
def odoo(odoo16: dict, odoo_database: str, world: OutsideWorld, tmp_path_factory) -> Iterator[RunningOdoo]:
    """Installs ``ruvo_api`` (``-i … --stop-after-init``), then serves it the way that imports
    the addon before the configuration is read: ``odoo-bin --addons-path=… server -c FILE``,
    with nginx and HAProxy in front."""
    directory = tmp_path_factory.mktemp('odoo16')
    ports = {'nginx': free_port(), 'queue': free_port(), 'http': free_port(), 'gevent': free_port()}
    front = Front(directory / 'front', ports, odoo16_env.HTTP_WORKERS)
    url = front.url
    rcfile = directory / 'odoo.conf'
    odoo16_env.write_configuration(rcfile, odoo16, odoo_database, ports, world.settings(notify_url_base=url))
    odoo_bin = [odoo16['python'], odoo16['odoo_bin']]
    addons_path = ','.join(odoo16['addons_path'])
    started = time.monotonic()
    subprocess.run([*odoo_bin, '-c', str(rcfile), '-i', 'ruvo_api', '--stop-after-init'], check=True,
                   capture_output=True, timeout=600)
    install_seconds = time.monotonic() - started
    log_file = directory / 'server.log'
    with open(log_file, 'w', encoding='utf-8') as log:
        process = subprocess.Popen(
            [*odoo_bin, f'--addons-path={addons_path}', 'server', '-c', str(rcfile)],
            stdout=log, stderr=subprocess.STDOUT)
    running = RunningOdoo(url, odoo_database, rcfile, odoo_bin, addons_path, process, log_file, install_seconds,
                          f'http://127.0.0.1:{ports["http"]}', f'http://127.0.0.1:{ports["gevent"]}', front)
    try:
        front.start()
        wait_for_login_page(running)
        running.uid = running.rpc('common', 'login', odoo_database, *ADMIN)
        yield running
    finally:
        front.stop()
        stop(process)
        running.session.close()


def wait_for_login_page(running: RunningOdoo) -> None:
    deadline = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < deadline and running.process.poll() is None:
        try:
            if requests.get(running.url + '/web/login', timeout=10).status_code == 200:
                return
        except requests.ConnectionError:
            pass
        time.sleep(0.5)
    raise AssertionError(f'Odoo did not come up:\n{running.log()[-4000:]}')


# The sequences that number orders and refunds: the road compares the numbers it gets with the stand-in's.
NUMBERED = ('sale.order', 'sale.order.number', 'sale.refund.order')


@pytest.fixture
def paid_order(odoo: RunningOdoo, world: OutsideWorld) -> Iterator:
    numbers = odoo.call('ir.sequence', 'search_read', [('code', 'in', NUMBERED)], ['number_next_actual'])
    made = []

    def make(amount_fen: int) -> tuple[int, str]:
        transaction_id = f'42000000012024030{secrets.randbelow(10 ** 11):011d}'
        order_id = odoo.call('sale.order', 'create', {
            'state': 'done', 'is_paid': True, 'transaction_id': transaction_id, 'store_name': '测试门店',
            'line_ids': [(0, 0, {'quantity': 2, 'unit_price': amount_fen / 200})]})
        [order] = odoo.call('sale.order', 'read', [order_id], ['name'])
        world.sims.wechat_pay.add_transaction(order['name'], amount_fen, transaction_id=transaction_id)
        made.append(order_id)
        return order_id, order['name']
    yield make
    refunds = odoo.call('sale.refund.order', 'search', [('sale_order_id', 'in', made)])
    odoo.call('sale.refund.order', 'unlink', refunds)
    odoo.call('sale.order', 'unlink', made)
    for sequence in numbers:
        odoo.call('ir.sequence', 'write', [sequence['id']], {'number_next': sequence['number_next_actual']})
