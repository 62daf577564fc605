"""``python -m odoo serve`` as an operator starts it: one gunicorn worker of many threads, or several."""
import concurrent.futures
import contextlib
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest
import requests
import sqlalchemy

from odoo.sql import normalize_url

from tests.host.probe_stack import FIXTURE_ADDONS
from tests.support.database import chosen_kind, throwaway_database
from tests.support.processes import free_port, stop, wait_until_up


@pytest.fixture
def database(tmp_path):
    with throwaway_database(chosen_kind(), tmp_path) as db_url:
        yield db_url


@pytest.fixture
def served(tmp_path, database):
    """``served(*args)`` starts ``serve`` on the test database with a configuration file, the
    port given on the command line; the database outlives a stopped server."""
    rcfile = tmp_path / 'odoo.conf'
    rcfile.write_text(f'[options]\ndb_url = {database}\naddons_path = {FIXTURE_ADDONS}\nhttp_port = 1\n')
    with contextlib.ExitStack() as stack:
        def start(*args):
            port = free_port()
            process = subprocess.Popen(
                [sys.executable, '-m', 'odoo', 'serve', '-c', str(rcfile), '--http-interface', '127.0.0.1',
                 '--http-port', str(port), *args],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            stack.callback(stop, process)
            url = f'http://127.0.0.1:{port}'
            wait_until_up(url + '/web_probe/static/hello.txt', process)
            return url, process

        yield start


@pytest.mark.parametrize('workers', [1, 2])
def test_serve_answers_and_logs_each_request_line(served, workers):
    url, process = served('-i', 'web_probe', '--workers', str(workers))
    answer = requests.post(url + '/probe/echo?name=query-value', data={'count': 'body-value'}, timeout=30)
    assert answer.json()['name'] == 'query-value'
    log = stop(process)
    assert f'HTTP service (gunicorn, {workers} workers of 16 threads)' in log
    assert re.search(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \d+ INFO werkzeug: 127\.0\.0\.1 - - '
                     r'"POST /probe/echo\?name=query-value HTTP/1\.1" 200 - \d+\.\d{3}$', log, re.M)
    assert 'body-value' not in log
    assert log.count('Booting worker with pid') == workers


def test_one_worker_answers_while_a_request_waits(served):
    url, process = served('-i', 'web_probe', '--workers', '1')
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        waiting = pool.submit(requests.post, url + '/probe/advance', data={'item_id': '1', 'pause': '3'}, timeout=30)
        time.sleep(0.5)  # the waiting request is in its pause
        answer = requests.post(url + '/probe/echo', data={'name': 'beside'}, timeout=30)
        assert answer.json()['name'] == 'beside'
        assert not waiting.done()
        assert waiting.result().text == 'changed'


def test_one_worker_lets_no_request_beside_one_that_computes(served):
    url, process = served('-i', 'web_probe', '--workers', '1')
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        computing = pool.submit(requests.post, url + '/probe/compute', data={'seconds': '1.5'}, timeout=30)
        time.sleep(0.5)  # the computing request is well past the stall time
        requests.post(url + '/probe/echo', data={'name': 'after'}, timeout=30)
        answered = time.monotonic()
        assert answered >= float(computing.result().text)


def answer_then_send_more(url, body, sent):
    """Posts ``body`` to /probe/echo declaring its length but sending only ``sent`` bytes of it, reads
    the whole answer, then sends more. The status line, and whether the server had let go of the
    connection (a reset) or was still reading it."""
    host, port = url.removeprefix('http://').split(':')
    with socket.create_connection((host, int(port)), timeout=10) as client:
        client.sendall(b'POST /probe/echo HTTP/1.1\r\nHost: probe\r\n'
                       b'Content-Type: application/x-www-form-urlencoded\r\n'
                       b'Content-Length: %d\r\n\r\n%s' % (len(body), body[:sent]))
        answer = b''
        while chunk := client.recv(65536):  # the server closes its side once it has answered
            answer += chunk
        try:
            for _ in range(5):
                time.sleep(0.1)
                client.sendall(body[sent:] or b'GET / HTTP/1.1\r\n\r\n')
        except (ConnectionResetError, BrokenPipeError):
            return answer.split(b'\r\n', 1)[0], 'reset'
        return answer.split(b'\r\n', 1)[0], 'read'


@pytest.mark.parametrize('sent, status, then', [
    # nothing more can come: closed at once, the place free for the next request
    (None, b'HTTP/1.1 200 OK', 'reset'),
    # refused before its body was read: the server reads on, so the client gets its answer
    (100, b'HTTP/1.1 413 REQUEST ENTITY TOO LARGE', 'read'),
])
def test_one_worker_lets_go_of_a_connection_at_once_only_when_nothing_more_can_come(served, sent, status, then):
    url, process = served('-i', 'web_probe', '--workers', '1', '--limit-request-body', '1000')
    body = b'name=' + b'x' * (1500 if sent else 500)
    assert answer_then_send_more(url, body, sent or len(body)) == (status, then)


def test_the_addons_installed_in_the_database_are_loaded_at_every_start(served):
    url, process = served('-i', 'web_probe')
    stop(process)
    url, process = served()
    answer = requests.post(url + '/probe/echo', data={'name': 'again'}, timeout=30)
    assert (answer.status_code, answer.json()['name']) == (200, 'again')


def test_an_addon_is_not_installed_beside_one_it_excludes(tmp_path, database):
    rcfile = tmp_path / 'odoo.conf'
    rcfile.write_text(f'[options]\ndb_url = {database}\naddons_path = {FIXTURE_ADDONS}\n')
    done = subprocess.run([sys.executable, '-m', 'odoo', 'serve', '-c', str(rcfile), '-i', 'web_probe,web_probe_rival'],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0 and 'Modules "web_probe_rival" and "web_probe" are incompatible.' in done.stderr


@pytest.mark.parametrize('workers', [1, 2])
def test_a_worker_busy_past_limit_time_real_is_killed_and_replaced(served, workers):
    url, process = served('-i', 'web_probe', '--workers', str(workers), '--limit-time-real', '2')
    requests.post(url + '/probe/create', data={'name': 'slow'}, timeout=30)
    item_id = requests.post(url + '/probe/find', data={'name': 'slow'}, timeout=30).json()['id']
    # gunicorn ends the request it cut off with a bare 500 of its own
    assert requests.post(url + '/probe/advance', data={'item_id': item_id, 'pause': '8'}, timeout=30).status_code == 500
    assert requests.post(url + '/probe/echo', data={'name': 'next'}, timeout=30).json()['name'] == 'next'
    assert 'WORKER TIMEOUT' in stop(process)


def test_serve_runs_the_scheduled_actions_in_its_cron_threads(served, database):
    url, process = served('-i', 'web_probe,cron_probe', '--max-cron-threads', '1')
    engine = sqlalchemy.create_engine(normalize_url(database), poolclass=sqlalchemy.pool.NullPool)
    names = set()
    try:
        for _look in range(300):
            with engine.connect() as connection:
                names = {name for (name,) in connection.execute(sqlalchemy.text('SELECT name FROM cron_probe_tick'))}
            if 'tick' in names:  # the last of them by priority
                break
            time.sleep(0.1)
    finally:
        engine.dispose()
    # the jobs were due as soon as they were installed: each ran once, the failing one left nothing
    assert names == {'tick', 'first'}
    log = stop(process)
    assert 'cron process running 1 cron threads' in log


def cron_pids(log_path):
    return re.findall(r' (\d+) INFO odoo\.service\.cron: cron process running', log_path.read_text())


def test_a_cron_process_that_died_is_started_again(tmp_path, database):
    rcfile = tmp_path / 'odoo.conf'
    rcfile.write_text(f'[options]\ndb_url = {database}\naddons_path = {FIXTURE_ADDONS}\n')
    log_path, port = tmp_path / 'server.log', free_port()
    with open(log_path, 'w') as log:
        process = subprocess.Popen([sys.executable, '-m', 'odoo', 'serve', '-c', str(rcfile), '-i', 'web_probe',
                                    '--http-port', str(port), '--max-cron-threads', '1'], stdout=log, stderr=log)
    try:
        wait_until_up(f'http://127.0.0.1:{port}/web_probe/static/hello.txt', process)
        for _look in range(300):
            if cron_pids(log_path):
                break
            time.sleep(0.1)
        [first] = cron_pids(log_path)
        os.kill(int(first), signal.SIGKILL)
        for _look in range(300):
            if len(cron_pids(log_path)) == 2:
                break
            time.sleep(0.1)
        assert cron_pids(log_path)[0] == first and len(cron_pids(log_path)) == 2
    finally:
        stop(process)
