"""``python -m odoo serve`` as an operator starts it: one gunicorn worker of many threads, or several."""
import concurrent.futures
import contextlib
import os
import socket
import subprocess
import sys
import time

import pytest
import requests

from tests.host.probe_stack import FIXTURE_ADDONS
from tests.support.database import chosen_kind, throwaway_database

STARTUP_SECONDS = 60


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def wait_until_up(url, process):
    deadline = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < deadline and process.poll() is None:
        try:
            return requests.get(url, timeout=5)
        except requests.ConnectionError:
            time.sleep(0.2)
    raise AssertionError(f'the server did not come up: {process.communicate(timeout=10)}')


@pytest.fixture
def served(tmp_path):
    """Starts ``serve`` with a configuration file, the port coming from the environment."""
    with contextlib.ExitStack() as stack:
        def start(*args):
            db_url = stack.enter_context(throwaway_database(chosen_kind(), tmp_path))
            rcfile = tmp_path / 'odoo.conf'
            rcfile.write_text(f'[options]\ndb_url = {db_url}\naddons_path = {FIXTURE_ADDONS}\nhttp_port = 1\n')
            port = free_port()
            process = subprocess.Popen(
                [sys.executable, '-m', 'odoo', 'serve', '-c', str(rcfile), '-i', 'web_probe',
                 '--http-interface', '127.0.0.1', *args],
                env={**os.environ, 'ODOO_HTTP_PORT': str(port)},
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            stack.callback(stop, process)
            url = f'http://127.0.0.1:{port}'
            wait_until_up(url + '/web_probe/static/hello.txt', process)
            return url, process

        yield start


def stop(process):
    """Ends the server; its log."""
    if process.poll() is None:
        process.terminate()
    return process.communicate(timeout=30)[1]


@pytest.mark.parametrize('workers', [1, 2])
def test_serve_answers_and_logs_requests_without_query_values(served, workers):
    url, process = served('--workers', str(workers))
    answer = requests.post(url + '/probe/echo?name=query-secret', data={'count': 'body-secret'}, timeout=30)
    assert answer.json()['name'] == 'query-secret'
    log = stop(process)
    assert f'HTTP service (gunicorn, {workers} workers of 16 threads)' in log
    assert 'POST /probe/echo 200 ' in log and 'secret' not in log
    assert log.count('Booting worker with pid') == workers


def test_one_worker_answers_while_a_request_waits(served):
    url, process = served('--workers', '1')
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        waiting = pool.submit(requests.post, url + '/probe/advance', data={'item_id': '1', 'pause': '3'}, timeout=30)
        time.sleep(0.5)  # the waiting request is in its pause
        answer = requests.post(url + '/probe/echo', data={'name': 'beside'}, timeout=30)
        assert answer.json()['name'] == 'beside'
        assert not waiting.done()
        assert waiting.result().text == 'changed'
