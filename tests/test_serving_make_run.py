"""``make run``'s own server (demo/run.py: a gunicorn worker on SQLite) with idle clients and a burst."""
from __future__ import annotations

import re
import socket
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
import requests

from simulators.agent import GET_CITY
from simulators.map import GEOCODER
from tests.support.contract import PARTNER_FAILED, status_and_body
from tests.support.processes import free_port, wait_until_up

ROOT = Path(__file__).resolve().parent.parent
START_LINES = 200  # lines the demo prints at most before it says it is serving
PARTY_LINE = re.compile(r'^\s+(\w+)\s+(http://127\.0\.0\.1:\d+)\s*$')
ANSWER_SECONDS = 20  # far more than an answer takes; a server stuck behind idle clients never answers
BURST = 24  # more requests at once than the worker has serving threads


@pytest.fixture(scope='module')
def demo(tmp_path_factory):
    """The running demo: its address and those of its simulators, by name."""
    port, directory = free_port(), tmp_path_factory.mktemp('demo')
    with open(directory / 'server.log', 'w') as log:
        process = subprocess.Popen(
            [sys.executable, '-m', 'demo.run', '--port', str(port), '--data-dir', str(directory / 'var')],
            cwd=ROOT, stdout=subprocess.PIPE, stderr=log, text=True)
    parties = {}
    try:
        for _ in range(START_LINES):
            line = process.stdout.readline()
            if not line or line.startswith('Ctrl-C'):
                break
            if match := PARTY_LINE.match(line):
                parties[match[1]] = match[2]
        # what it prints from now on is read, so that it never waits on a full pipe
        threading.Thread(target=process.stdout.read, daemon=True).start()
        service = f'http://127.0.0.1:{port}'
        assert parties and wait_until_up(service + '/ruvo_api/static/none', process) is not None
        yield service, parties
    finally:
        process.terminate()
        process.wait(timeout=30)
        process.stdout.close()


def script(party, path, *answers):
    requests.post(party + '/_sim/script', json={'path': path, 'answers': list(answers)}, timeout=10).raise_for_status()


def test_idle_connections_do_not_keep_others_from_being_answered(demo):
    service, _ = demo
    idle = [socket.create_connection(('127.0.0.1', int(service.rsplit(':', 1)[1]))) for _ in range(2 * BURST)]
    try:
        answer = requests.post(service + '/api/post_ruvo_getcity', timeout=ANSWER_SECONDS)
        assert answer.status_code == 200
        # the idle ones were closed unanswered
        for connection in idle:
            connection.settimeout(ANSWER_SECONDS)
            assert connection.recv(1) == b''
    finally:
        for connection in idle:
            connection.close()


def test_after_a_burst_a_partner_failure_is_answered_as_one(demo):
    service, parties = demo
    script(parties['map'], GEOCODER, *[{'json': {'status': 121, 'message': 'busy'}, 'delay': 1.0}] * BURST)
    with ThreadPoolExecutor(BURST) as pool:
        answers = list(pool.map(lambda _: requests.post(service + '/api/post_city_name', timeout=ANSWER_SECONDS,
                                                        data={'lat': '31.2304', 'lng': '121.4737'}), range(BURST)))
    assert [answer.status_code for answer in answers] == [200] * BURST
    script(parties['agent'], GET_CITY, {'body': '<html>down</html>', 'content_type': 'text/html'})
    assert status_and_body(requests.post(service + '/api/post_ruvo_getcity', timeout=ANSWER_SECONDS)) == PARTNER_FAILED
