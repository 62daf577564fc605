"""``make fuzz``: schemathesis against the service and its simulators, started as ``make run`` starts them.

    python -m fuzz [--seed 18] [--max-examples N] [--time-limit 300] [--report-dir test-artifacts/fuzz]

The service serves its demo data on a fresh SQLite database on 127.0.0.1; the demo customer signs in
through the WeChat simulator's code flow and the fuzzer sends that token to the routes that need it
(``fuzz/hooks.py``). Every route is tried with the settings of ``fuzz/settings.toml``; each reply
must not be a server error, must conform to the description (``/api/openapi.json``) and must come
within 2 seconds. Prints its figures and exits non-zero on any failure or when the run outlasts
``--time-limit``. The reports (JSON, NDJSON) and the server's log go to the report directory.
"""
from __future__ import annotations

import argparse
import collections
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

import requests

from tests.support.processes import free_port, stop, wait_until_up
from fuzz.hooks import TOKEN_VARIABLE
from demo.run import DEMO_NICKNAME, DEMO_OPENID, HOST

ROOT = Path(__file__).resolve().parent.parent
CONFIG = ROOT / 'fuzz' / 'settings.toml'
HOOKS = ROOT / 'fuzz' / 'hooks.py'
CHECKS = ('not_a_server_error', 'status_code_conformance', 'content_type_conformance',
          'response_schema_conformance')
SIMULATORS = 4  # run_demo's --sim-base-port N puts WeChat on N, the other three on N+1..N+3


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog='python -m fuzz', description=__doc__.split('\n\n')[0])
    parser.add_argument('--seed', type=int, default=18, help='the generator seed')
    parser.add_argument('--max-examples', type=int, help='generated requests per route (fuzz/settings.toml: 50)')
    parser.add_argument('--time-limit', type=float, default=300.0, help='seconds the fuzzer may take')
    parser.add_argument('--report-dir', type=Path, default=ROOT / 'test-artifacts' / 'fuzz')
    return parser.parse_args()


def free_ports_in_a_row(count: int) -> int:
    """The first of ``count`` consecutive ports free on the loopback host."""
    while True:
        first = free_port()
        probes = [socket.socket() for _ in range(count - 1)]
        try:
            for offset, probe in enumerate(probes, start=1):
                probe.bind((HOST, first + offset))
            return first
        except OSError:
            continue
        finally:
            for probe in probes:
                probe.close()


def sign_in(service: str, wechat: str) -> str:
    """The demo customer's token, from a one-time code of the WeChat simulator."""
    code = requests.post(wechat + '/_sim/code', json={'openid': DEMO_OPENID, 'nickname': DEMO_NICKNAME},
                         timeout=10).json()['code']
    answer = requests.post(service + '/api/post_user_login', data={'code': code}, timeout=30).json()
    return answer['data']['token']


def run_schemathesis(service: str, token: str, args: argparse.Namespace) -> int:
    command = [
        str(Path(sys.executable).with_name('schemathesis')), '--config-file', str(CONFIG), '--no-color',
        'run', service + '/api/openapi.json', '--checks', ','.join(CHECKS),
        '--seed', str(args.seed), *(['--max-examples', str(args.max_examples)] if args.max_examples else []),
        '--report', 'json,ndjson', '--report-dir', str(args.report_dir),
        '--report-json-path', str(args.report_dir / 'report.json'),
        '--report-ndjson-path', str(args.report_dir / 'events.ndjson'),
    ]
    environment = {**os.environ, TOKEN_VARIABLE: token, 'SCHEMATHESIS_HOOKS': str(HOOKS)}
    try:
        # Hypothesis keeps its working files in the directory it runs in: the report directory.
        return subprocess.run(command, cwd=args.report_dir, env=environment, timeout=args.time_limit).returncode
    except subprocess.TimeoutExpired:
        print(f'fuzz: the run took longer than {args.time_limit:.0f} s', file=sys.stderr)
        return 1


def figures(report_dir: Path) -> str:
    """Requests sent, failures per check and the slowest reply, from the run's reports."""
    generated = json.loads((report_dir / 'report.json').read_text(encoding='utf-8'))['test_cases']['generated']
    failures = collections.Counter()
    requests_sent = 0
    slowest = collections.defaultdict(float)
    for line in (report_dir / 'events.ndjson').read_text(encoding='utf-8').splitlines():
        recorder = json.loads(line).get('ScenarioFinished', {}).get('recorder', {})
        for interaction in recorder.get('interactions', {}).values():
            requests_sent += 1
            if interaction['response']:
                label = recorder['label']
                slowest[label] = max(slowest[label], interaction['response']['elapsed'])
        for checks in recorder.get('checks', {}).values():
            failures.update(check['name'] for check in checks if check['status'] == 'failure')
    names = (*CHECKS, 'max_response_time')
    routes = sorted(slowest, key=slowest.get, reverse=True)[:3]
    return '\n'.join([
        f'fuzz: {generated} test cases generated, {requests_sent} requests sent',
        'fuzz: failures per check: ' + ', '.join(f'{name} {failures[name]}' for name in names),
        'fuzz: slowest replies: ' + ', '.join(f'{label} {slowest[label]:.3f} s' for label in routes),
    ])


def main() -> int:
    args = arguments()
    args.report_dir = args.report_dir.resolve()
    shutil.rmtree(args.report_dir, ignore_errors=True)
    args.report_dir.mkdir(parents=True)
    port, sim_base_port = free_port(), free_ports_in_a_row(SIMULATORS)
    service, wechat = f'http://{HOST}:{port}', f'http://{HOST}:{sim_base_port}'
    with tempfile.TemporaryDirectory() as data_dir, (args.report_dir / 'server.log').open('w') as log:
        process = subprocess.Popen(
            [sys.executable, '-m', 'demo.run', '--port', str(port), '--data-dir', data_dir,
             '--sim-base-port', str(sim_base_port)],
            cwd=ROOT, stdout=log, stderr=subprocess.STDOUT, text=True)
        try:
            wait_until_up(service + '/api/openapi.json', process)
            returncode = run_schemathesis(service, sign_in(service, wechat), args)
        finally:
            stop(process)
    if (args.report_dir / 'report.json').exists():
        print(figures(args.report_dir))
    return returncode


if __name__ == '__main__':
    sys.exit(main())
