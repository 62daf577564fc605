"""What docs/deployment.md deploys: Odoo's workers, its cron worker and its long-polling process, behind nginx."""
from __future__ import annotations

import http.client
import json
import time
from pathlib import Path
from urllib.parse import urlsplit

import requests

from tests.odoo16.conftest import RunningOdoo
from odoo16.environment import HTTP_WORKERS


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
