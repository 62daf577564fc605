"""First requests at once on a real Odoo 16 with prefork workers, which runs a request that
failed on a conflict again only for a serialization failure: on one server, and on two servers
sharing one PostgreSQL database, one request fetches and every one answers with what it stored."""
from __future__ import annotations

import dataclasses
import subprocess
from collections.abc import Iterator

import pytest

from tests.odoo16.conftest import RunningOdoo, wait_for_login_page
from tests.support.processes import free_port, stop
from tests.support.races import RACES, at_once

WORKERS = 4
SERVERS = 2
FETCHED = ('token', 'wechat_access_token', 'jsapi_ticket', 'js_api_timestamp1')


def start_with_workers(odoo: RunningOdoo, name: str) -> RunningOdoo:
    """Another server of the same configuration and database, on ports of its own, with workers."""
    port = free_port()
    log_file = odoo.log_file.with_name(f'{name}.log')
    with open(log_file, 'w', encoding='utf-8') as log:
        process = subprocess.Popen(
            [*odoo.odoo_bin, f'--addons-path={odoo.addons_path}', 'server', '-c', str(odoo.rcfile),
             f'--http-port={port}', f'--gevent-port={free_port()}', f'--workers={WORKERS}', '--max-cron-threads=0'],
            stdout=log, stderr=subprocess.STDOUT)
    url = f'http://127.0.0.1:{port}'
    server = dataclasses.replace(odoo, url=url, direct_url=url, process=process, log_file=log_file)
    try:
        wait_for_login_page(server)
    except AssertionError:
        stop(process)
        raise
    return server


@pytest.fixture(scope='module')
def servers(odoo: RunningOdoo) -> Iterator[list[RunningOdoo]]:
    started: list[RunningOdoo] = []
    try:
        for number in range(SERVERS):
            started.append(start_with_workers(odoo, f'workers-{number}'))
        yield started
    finally:
        for server in started:
            stop(server.process)


@pytest.fixture
def nothing_fetched(odoo: RunningOdoo, world) -> None:
    odoo.fill_wxapi(world)
    odoo.call('ir.config_parameter', 'unlink', odoo.call('ir.config_parameter', 'search', [('key', 'in', FETCHED)]))
    world.sims.reset()


@pytest.mark.parametrize('count_of_servers', [1, SERVERS])
@pytest.mark.parametrize(('path', 'count', 'check'), RACES)
def test_first_requests_at_once_fetch_once_and_all_answer_with_what_was_stored(
        odoo, world, servers, nothing_fetched, count_of_servers, path, count, check):
    replies = at_once([server.url for server in servers[:count_of_servers]], path, count)

    def param(key):
        assert odoo.call('ir.config_parameter', 'search_count', [('key', '=', key)]) == 1
        return odoo.call('ir.config_parameter', 'get_param', key)
    check(replies, world.sims, param)
