"""Shared fixtures: a real database, the simulators and the service over real HTTP.

Database: ``TESSAVIN_TEST_DB=sqlite`` (default, a temporary file) or
``postgresql`` (a throw-away database on postgresql://postgres@127.0.0.1:5432,
dropped after the session).

Session fixtures (started on first use, shared by every test):

``world``
    The running simulators with the throw-away credentials they were started
    with (``world.app_id``, ``world.app_secret``, ``world.credentials``).
``sims``
    The simulators bundle: ``sims.wechat``, ``sims.wechat_pay``, ``sims.map``,
    ``sims.agent``; reset before every test that uses them.
``service_config``
    Every configuration key of the service as set for the session (agent
    account, secret and constant, APIv3 key, key files, addresses...).
``registry``
    The stand-in registry with ``ruvo_api`` loaded, no demo data.
``server``
    ``odoo.tests.server.ServerThread`` serving the registry; ``server.url``.

Per-test fixtures:

``api``
    ``api.post(path, data={...})`` (form), ``api.post_json(path, obj)`` (raw
    JSON body), ``api.post_raw(path, body_bytes, content_type=...)``; each
    returns a ``requests.Response``.
``env``
    ``with env() as e:`` a superuser Environment on a fresh cursor, committed
    when the block ends; for arranging records and asserting on them.
``make``
    Factories committing records, each returning a snapshot with ``id`` and the
    values written: ``make.make_user(token=None, **values)``,
    ``make.make_product(...)`` (``choices=[ids]`` for a multiple-choice
    product), ``make.make_product_type(...)``, ``make.make_coupon(code=None,
    product_id=None, state='draft', user=None, ...)``, ``make.make_order(user,
    lines=[{line values}], ...)``. The same helpers are fixtures of their own
    names: ``make_user``, ``make_product``, ``make_coupon``, ``make_order``.
``agent_token``
    A valid agent token stored in the parameter "token" (no renewal needed).
``user``
    A signed-in ``ruvo.user`` (snapshot with ``id``, ``token``, ``openid``...).
``ruvo``
    The operator command on the test database: ``ruvo('log', '-n', '5')`` runs
    ``python -m odoo --addons-path=addons ruvo -c <conf> log -n 5`` in the test's
    ``tmp_path`` (the conf names the database and the agent simulator) and returns
    the finished process (``conf=False``: without ``-c``); ``ruvo.start(...)``
    returns it running, with pipes.
``run_job``
    ``run_job('ir_cron_…')`` runs the addon's scheduled action of that external id now, as a
    cron thread runs it: its code, in a transaction of its own, committed.
``clock``
    A time-machine traveller, stopped at 2024-03-01 12:00:00 UTC; the server
    thread and the simulators run in this process, so ``clock.shift(...)`` and
    ``clock.move_to(...)`` move their time too.
``browser``
    Debian's headless Chromium under Playwright (``tests.support.browser``);
    skipped without it, except under CI.
``server_zone``
    The process (server thread included) runs in the local time zone UTC,
    America/Los_Angeles or Asia/Kolkata, one test each.

Every test that reaches the database starts from an empty addon: all
``ruvo_api`` records and the parameters "token", "jsapi_ticket" and
"js_api_timestamp1" are deleted, and the "wxapi" ``api.config`` record is
created with the WeChat simulator's app id and secret. Change configuration in
a test with ``monkeypatch.setitem(odoo.tools.config, key, value)``.
"""
from __future__ import annotations

import datetime
import os
import time
from collections.abc import Iterator
from pathlib import Path

import pytest
import time_machine

import odoo
from odoo.modules.module import initialize_sys_path
from odoo.tests.server import ServerThread
from odoo.tools import config

from tests.support.browser import chromium_executable, in_ci, launch, missing_chromium_reason
from tests.support.client import ApiClient
from tests.support.database import chosen_kind, throwaway_database
from tests.support.operator import OperatorCommand
from tests.support.records import Factories, environment, wipe
from simulators.keys import throwaway_credentials
from simulators.world import OutsideWorld, outside_world, service_credentials

ADDONS_PATH = Path(__file__).resolve().parent.parent / 'addons'
# The suite on a real Odoo 16 runs under ``make test-odoo16``, which names its environment.
collect_ignore = [] if os.environ.get('TESSAVIN_ODOO16') else ['odoo16']
CLOCK_START = datetime.datetime(2024, 3, 1, 12, 0, 0, tzinfo=datetime.timezone.utc)

# Test modules may import ``odoo.addons.ruvo_api`` while they are collected, and the
# addon reads some credentials when it is imported: both are configured right away.
CREDENTIALS = throwaway_credentials()
config['addons_path'] = str(ADDONS_PATH)
for _key, _value in service_credentials(CREDENTIALS).items():
    config[_key] = _value
initialize_sys_path()


@pytest.fixture(scope='session')
def session_dir(tmp_path_factory: pytest.TempPathFactory) -> Path:
    directory = tmp_path_factory.mktemp('tessavin')
    os.chmod(directory, 0o700)
    return directory


@pytest.fixture(scope='session')
def world(session_dir: Path) -> Iterator[OutsideWorld]:
    with outside_world(session_dir, CREDENTIALS) as started:
        yield started


@pytest.fixture(scope='session')
def service_config(world: OutsideWorld) -> dict[str, object]:
    # The notification address is completed once the server has its port.
    return world.settings(notify_url_base='http://127.0.0.1:0')


@pytest.fixture(scope='session')
def registry(session_dir: Path, service_config: dict[str, object]) -> Iterator[object]:
    with throwaway_database(chosen_kind(), session_dir) as db_url:
        settings = {
            **service_config,
            'db_url': db_url,
            'data_dir': str(session_dir),
            'addons_path': str(ADDONS_PATH),
            'init': 'ruvo_api',
            'without_demo': True,
        }
        for key, value in settings.items():
            config[key] = value
        loaded = odoo.registry()
        try:
            yield loaded
        finally:
            loaded.engine.dispose()


@pytest.fixture(scope='session')
def server(registry: object, service_config: dict[str, object]) -> Iterator[ServerThread]:
    thread = ServerThread(registry)
    thread.start()
    config['notify_url_base'] = service_config['notify_url_base'] = thread.url
    try:
        yield thread
    finally:
        thread.stop()


@pytest.fixture
def sims(world: OutsideWorld):
    return world.sims


@pytest.fixture(autouse=True)
def _fresh_state(request: pytest.FixtureRequest) -> None:
    """Resets the simulators and wipes the addon's records for the tests that use them."""
    if 'world' in request.fixturenames:
        request.getfixturevalue('world').sims.reset()
    if 'registry' in request.fixturenames:
        world = request.getfixturevalue('world')
        wipe(environment(request.getfixturevalue('registry')), world.app_id, world.app_secret)


@pytest.fixture
def api(server: ServerThread) -> Iterator[ApiClient]:
    client = ApiClient(server.url)
    yield client
    client.close()


@pytest.fixture
def env(registry: object):
    return environment(registry)


@pytest.fixture
def make(env) -> Factories:
    return Factories(env)


@pytest.fixture
def make_user(make: Factories):
    return make.make_user


@pytest.fixture
def make_product(make: Factories):
    return make.make_product


@pytest.fixture
def make_coupon(make: Factories):
    return make.make_coupon


@pytest.fixture
def make_order(make: Factories):
    return make.make_order


@pytest.fixture
def user(make: Factories):
    return make.make_user()


@pytest.fixture
def agent_token(sims, env) -> str:
    """A valid agent token in the parameter "token", so that no call needs a renewal."""
    token = sims.agent.issue_token()
    with env() as e:
        e['ir.config_parameter'].set_param('token', token)
    return token


@pytest.fixture
def run_job(env):
    def run(xmlid: str) -> None:
        with env() as e:
            e.ref(f'ruvo_api.{xmlid}').method_direct_trigger()
    return run


@pytest.fixture
def ruvo(registry: object, service_config: dict[str, object], tmp_path: Path) -> OperatorCommand:
    return OperatorCommand(tmp_path, {**service_config, 'db_url': config['db_url']})


@pytest.fixture
def clock() -> Iterator[time_machine.Coordinates]:
    with time_machine.travel(CLOCK_START, tick=False) as traveller:
        yield traveller


@pytest.fixture(params=['UTC', 'America/Los_Angeles', 'Asia/Kolkata'])
def server_zone(request: pytest.FixtureRequest) -> Iterator[str]:
    saved = os.environ.get('TZ')
    os.environ['TZ'] = request.param
    time.tzset()
    yield request.param
    if saved is None:
        del os.environ['TZ']
    else:
        os.environ['TZ'] = saved
    time.tzset()


@pytest.fixture(scope='session')
def browser() -> Iterator[object]:
    executable = chromium_executable()
    if executable is None:
        if in_ci():
            pytest.fail(missing_chromium_reason() + ' (CI must install it)')
        pytest.skip(missing_chromium_reason())
    from playwright.sync_api import sync_playwright

    with sync_playwright() as playwright:
        chromium = launch(playwright, executable)
        yield chromium
        chromium.close()
