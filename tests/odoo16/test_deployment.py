"""What docs/deployment.md deploys: Odoo's workers, its cron worker and its long-polling process, behind
nginx and HAProxy's queue."""
from __future__ import annotations

import http.client
import json
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from urllib.parse import urlsplit

import psycopg
import pytest
import requests

from tests.odoo16.conftest import RunningOdoo
from tests.support.road import wait_until
from odoo16.environment import HTTP_WORKERS
from odoo16.haproxy import requests_at_once


def children(pid: int) -> dict[int, str]:
    """{pid: command line} of the live children of ``pid``."""
    found = {}
    for stat in Path('/proc').glob('[0-9]*/stat'):
        try:
            if int(stat.read_text().rsplit(')', 1)[1].split()[1]) == pid:
                found[int(stat.parent.name)] = (stat.parent / 'cmdline').read_bytes().replace(b'\0', b' ').decode()
        except (OSError, ValueError):
            continue
    return found


def long_polling_pids(odoo: RunningOdoo) -> list[int]:
    return [pid for pid, command in children(odoo.process.pid).items() if ' gevent' in command]


def test_workers_cron_worker_and_a_long_polling_process_that_stays_up(odoo: RunningOdoo):
    processes = children(odoo.process.pid)
    assert len(processes) == HTTP_WORKERS + 1 + 1, processes  # HTTP workers, the cron worker, long polling
    [long_polling] = long_polling_pids(odoo)
    version = requests.post(odoo.gevent_url + '/web/webclient/version_info', json={}, timeout=10)
    assert version.json()['result']['server_serie'] == '16.0'
    time.sleep(3)  # a crashing one is restarted within a second or two
    assert long_polling_pids(odoo) == [long_polling]
    assert 'Traceback' not in odoo.log()


def test_nginx_keeps_a_clients_connection_between_requests(odoo: RunningOdoo):
    address = urlsplit(odoo.url)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
    answers, sockets = [], []
    for _ in range(2):
        connection.request('GET', '/web/health')
        answer = connection.getresponse()
        answers.append((answer.status, json.loads(answer.read())))
        sockets.append(connection.sock)
    connection.close()
    assert answers == [(200, {'status': 'pass'})] * 2
    assert sockets[0] is sockets[1] is not None


def listening(port: int) -> tuple[int, int]:
    """(connections waiting to be accepted, the backlog) of the socket listening on 127.0.0.1:``port``,
    as ``ss`` shows a listening socket's receive and send queues."""
    shown = subprocess.run(['ss', '-Hltn', f'sport = :{port}'], check=True, capture_output=True, text=True).stdout
    [(state, waiting, backlog, address, _)] = [line.split() for line in shown.splitlines()]
    assert (state, address) == ('LISTEN', f'127.0.0.1:{port}'), shown
    return int(waiting), int(backlog)


def locks_waited(db: str) -> int:
    """Sessions of ``db`` waiting for a lock (asked on a connection of its own: a transaction sees one
    snapshot of the statistics)."""
    with psycopg.connect('postgresql://postgres@127.0.0.1:5432/postgres', autocommit=True) as connection:
        return connection.execute("SELECT count(*) FROM pg_stat_activity WHERE datname = %s AND wait_event_type = 'Lock'",
                                  (db,)).fetchone()[0]


def test_requests_past_odoos_listen_queue_wait_in_haproxys_and_are_all_answered(odoo: RunningOdoo):
    queue, odoo_port = odoo.front.queue, urlsplit(odoo.direct_url).port
    _, backlog = listening(odoo_port)
    at_once = requests_at_once(HTTP_WORKERS)
    clients = 3 * backlog
    before = queue.stats()
    with ThreadPoolExecutor(at_once + clients) as pool:
        with psycopg.connect(f'postgresql://postgres@127.0.0.1:5432/{odoo.db}') as lock:
            # Every worker waits for the sign-ins' table, so nothing leaves HAProxy's queue meanwhile.
            lock.execute('LOCK TABLE ruvo_user IN ACCESS EXCLUSIVE MODE')
            held = [pool.submit(requests.post, odoo.url + '/api/post_user_token', data={'token': 'nobody'},
                                timeout=60) for _ in range(at_once)]
            assert wait_until(lambda: locks_waited(odoo.db) >= HTTP_WORKERS
                              and int(queue.stats()['scur']) == at_once), queue.stats()
            queued = [pool.submit(requests.get, odoo.url + '/web/health', timeout=60) for _ in range(clients)]
            # Requests bound to no server yet wait in the backend's queue.
            assert wait_until(lambda: int(queue.stats(server='BACKEND')['qcur']) == clients), \
                queue.stats(server='BACKEND')
            waiting_at_odoo, _ = listening(odoo_port)
        statuses = [answer.result().status_code for answer in held + queued]
    after = queue.stats()
    assert backlog == 8 * HTTP_WORKERS < clients  # Odoo's listen(8 * workers)
    # Odoo held no more than HAProxy passed it (and maybe one health check), refused none and
    # answered every one.
    assert waiting_at_odoo <= at_once - HTTP_WORKERS + 1
    assert int(after['smax']) <= at_once
    assert {key: int(after[key]) - int(before[key]) for key in ('econ', 'eresp')} == {'econ': 0, 'eresp': 0}
    assert statuses == [200] * (at_once + clients)


@pytest.mark.parametrize(('path', 'through_the_queue'), [
    ('/web/health', 1),
    ('/websocket', 0),  # long-lived: straight to the long-polling process
])
def test_only_the_workers_requests_go_through_haproxys_queue(odoo: RunningOdoo, path, through_the_queue):
    before = int(odoo.front.queue.stats('odoo', 'FRONTEND')['req_tot'])
    answer = requests.get(odoo.url + path, timeout=10)
    assert (answer.status_code < 500, int(odoo.front.queue.stats('odoo', 'FRONTEND')['req_tot']) - before) == \
        (True, through_the_queue)


def test_odoo_sees_the_host_the_client_asked_for_through_both_proxies(odoo: RunningOdoo):
    answer = requests.get(odoo.url + '/web', allow_redirects=False, timeout=10)
    assert answer.headers['Location'].startswith(odoo.url + '/web/login')
