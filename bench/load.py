"""Throughput under load: the service on PostgreSQL beside reference applications, driven by wrk.

The database holds a user with 20 redeemed vouchers and 50 orders of 3 lines. The sides:

* ``service``: ``python -m odoo serve --workers W`` (gunicorn threaded workers);
* ``sync``: the same application under one gunicorn sync worker (W = 1 only): what
  one production worker serves;
* ``bare``: gunicorn sync workers and werkzeug answering the user lookup of
  ``post_user_token`` (the same indexed SELECT) through psycopg 3.

A round keeps the sides of W = 1 running throughout and starts those of each larger W
in turn. For every route, the sides compared are driven in short slices taken in turn
(the order reversed every other slice), so that a spell in which the machine runs slower
falls on all of them alike: at W = 1 the service, sync and bare; at a larger W the
service and bare of that W and of W = 1 again, whose figures in the same slices give
R(W). wrk (Debian's ``wrk``, installed with apt-get when missing and running as root)
keeps 64 connections open; each side is warmed up before its first slice.

Printed per route and W, as the median of the rounds with their spread (min–max):
requests a second, p50 and p99 latency (of all the slices of a round together), CPU ms a
request (the server's processes, from /proc), service / bare, and
R(W) = rps(W) / (W · rps(1)), of the bare app too. Between the slices of a larger W, W
pure-Python loops run at once and one alone: the ``machine`` row's R(W) is the speed of each
of the W against the one, how far the machine lets W processes that share nothing scale.

Goals: service ≥ sync at W = 1; post_user_token service / bare ≥ 0.8 at every W;
R(W) ≥ 0.9 up to W = 8.

Run: .venv/bin/python bench/load.py [--rounds 3] [--duration 20] [--slices 4] [--warmup 3]
     [--workers 1,2,4,8,16] [--routes post_user_token,...]

``--host odoo16`` measures a real Odoo 16 behind nginx instead (``bench/load_odoo16.py``).
"""

import argparse
import contextlib
import dataclasses
import json
import os
import pathlib
import re
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from tests.support.processes import free_port  # noqa: E402

HOST = '127.0.0.1'
CONNECTIONS = 64
WRK_THREADS = 4
WRK_TIMEOUT = 30
VOUCHERS = 20
ORDERS = 50
STARTUP_SECONDS = 60
ROUTES = ('post_user_token', 'post_search_user_coupon', 'post_sale_order_list')
BARE_ROUTE = 'post_user_token'
# latency quantiles wrk gives of a slice, at the middle of each of as many equal shares of its requests
QUANTILES = 1000
GOALS = {'ratio': 0.8, 'r_w': 0.9, 'r_w_up_to': 8}
# waits for its start, then prints the CPU seconds of a loop that touches nothing but its own counters
MACHINE_LOOP = ('import sys, time\n'
                'sys.stdin.readline()\n'
                'started = time.thread_time()\n'
                'total = 0\n'
                'for i in range(10_000_000):\n'
                '    total += i\n'
                'print(time.thread_time() - started)\n')
# W = 1, 2, 4, the largest W of the R(W) goal, and the core count
DEFAULT_WORKERS = ','.join(map(str, sorted({1, 2, 4, min(GOALS['r_w_up_to'], os.cpu_count()), os.cpu_count()})))
HOST_DEFAULTS = {
    'standin': {'duration': 20, 'slices': 4, 'warmup': 3, 'workers': DEFAULT_WORKERS},
    'odoo16': {'duration': 6, 'slices': 3, 'warmup': 2, 'workers': '1,4,8'},
}


def ensure_wrk():
    if shutil.which('wrk'):
        return
    if os.geteuid() != 0 or not shutil.which('apt-get'):
        sys.exit('bench/load.py needs wrk: sudo apt-get install -y wrk')
    subprocess.run(['apt-get', 'install', '-y', '-o', 'DPkg::Lock::Timeout=300', 'wrk'], check=True)


# --- the reference servers, run as ``bench/load.py --serve KIND ...`` -------------------------

def gunicorn_serve(application, port, workers, worker_class):
    from gunicorn.app.base import BaseApplication

    class Server(BaseApplication):
        def load_config(self):
            for key, value in {'bind': f'{HOST}:{port}', 'workers': workers, 'worker_class': worker_class,
                               'accesslog': None, 'loglevel': 'warning'}.items():
                self.cfg.set(key, value)

        def load(self):
            return application

    Server().run()


def bare_application(db_url):
    """The user lookup with nothing but werkzeug and psycopg 3: one connection per process."""
    import psycopg
    import werkzeug.wrappers
    connection = {}
    query = 'SELECT id FROM ruvo_user WHERE token = %s LIMIT 1'

    @werkzeug.wrappers.Request.application
    def application(request):
        if os.getpid() not in connection:
            connection[os.getpid()] = psycopg.connect(db_url, autocommit=True)
        found = connection[os.getpid()].execute(query, (request.form['token'],)).fetchone()
        body = {'code': 200, 'data': {'state': found is not None}, 'message': 'success'}
        return werkzeug.wrappers.Response(json.dumps(body), content_type='application/json; charset=utf-8')

    return application


def serve_reference(kind, conf, port, workers):
    if kind == 'bare':
        db_url = re.search(r'^db_url = (.*)$', pathlib.Path(conf).read_text(), re.M)[1]
        gunicorn_serve(bare_application(db_url.replace('+psycopg', '')), port, workers, 'sync')
        return
    import odoo
    from odoo.http import Application
    from odoo.service.server import configure_logging
    from odoo.tools import config
    config.parse_config(['-c', conf])
    configure_logging()
    gunicorn_serve(Application(odoo.registry()), port, workers, 'sync')


# --- the database and the sides ---------------------------------------------------------------

def arrange(directory, db_url):
    """The addon installed on ``db_url`` with the benchmark's data; the configuration file and the token."""
    import odoo
    from odoo.tools import config

    from bench.data import load_data
    conf = directory / 'service.conf'
    conf.write_text('[options]\n' + ''.join(f'{key} = {value}\n' for key, value in {
        'db_url': db_url, 'addons_path': ROOT / 'addons', 'data_dir': directory, 'log_level': 'info',
        'apiv3_key': secrets.token_hex(16)}.items()))
    config.parse_config(['-c', str(conf), '-i', 'ruvo_api', '--without-demo'])
    registry = odoo.registry()
    with registry.cursor() as cr:
        token = load_data(odoo.api.Environment(cr, odoo.SUPERUSER_ID, {}), VOUCHERS, ORDERS)['user']
    with registry.cursor() as cr:
        for table in ('ruvo_user', 'ruvo_coupon', 'sale_order', 'sale_order_line'):
            cr.execute(f'ANALYZE {table}')
    registry.close()
    return conf, token


def side_command(side, conf, port, workers):
    if side == 'service':
        return [sys.executable, '-m', 'odoo', 'serve', '-c', str(conf), '--http-interface', HOST,
                '-p', str(port), '--workers', str(workers)]
    return [sys.executable, __file__, '--serve', side, str(conf), str(port), str(workers)]


@contextlib.contextmanager
def running(side, conf, workers, log):
    """A started side (its own process group), answering on its URL."""
    port = free_port()
    process = subprocess.Popen(side_command(side, conf, port, workers), cwd=ROOT, stdout=log, stderr=log,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + STARTUP_SECONDS
        while time.monotonic() < deadline and process.poll() is None:
            with contextlib.suppress(OSError), socket.create_connection((HOST, port), 1):
                break
            time.sleep(0.2)
        else:
            raise RuntimeError(f'{side} did not come up (see {log.name})')
        yield process, f'http://{HOST}:{port}'
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=30)


def group_cpu_seconds(pgid):
    """User and system CPU of every live process of the group ``pgid``."""
    ticks = 0
    for stat in pathlib.Path('/proc').glob('[0-9]*/stat'):
        with contextlib.suppress(OSError):
            fields = stat.read_text().rsplit(')', 1)[1].split()
            if int(fields[2]) == pgid:
                ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf('SC_CLK_TCK')


def wrk_script(directory, token, name='post'):
    """The POST of the token (a GET without one), and a report of each run: its requests, its duration
    and its latency quantiles."""
    path = directory / f'{name}.lua'
    request = ('wrk.method = "POST"\n'
               f'wrk.body = "token={token}"\n'
               'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n') if token else ''
    path.write_text(request +
                    'function done(summary, latency, requests)\n'
                    '  local values = {}\n'
                    f'  for i = 1, {QUANTILES} do values[i] = latency:percentile((i - 0.5) * 100 / {QUANTILES}) end\n'
                    '  io.write("run ", summary.requests, " ", summary.duration, "\\n")\n'
                    '  io.write("quantiles ", table.concat(values, " "), "\\n")\n'
                    'end\n')
    return path


def drive(url, script, seconds):
    """What wrk measured in ``seconds`` of load: requests, seconds, latency quantiles (ms)."""
    out = subprocess.run(['wrk', '-t', str(WRK_THREADS), '-c', str(CONNECTIONS), '-d', f'{seconds}s',
                          '--timeout', f'{WRK_TIMEOUT}s', '-s', str(script), url],
                         capture_output=True, text=True, check=True).stdout
    if 'Non-2xx' in out or 'Socket errors' in out:
        raise RuntimeError(f'{url} answered errors under load:\n{out}')
    requests, microseconds = re.search(r'^run (\d+) (\d+)$', out, re.M).groups()
    quantiles = re.search(r'^quantiles (.*)$', out, re.M)[1].split()
    return {'requests': int(requests), 'seconds': int(microseconds) / 1e6,
            'quantiles': [int(float(value)) / 1000 for value in quantiles]}


@dataclasses.dataclass
class Tally:
    """The slices of one side in a round, added up."""
    requests: int = 0
    seconds: float = 0.0
    cpu: float = 0.0
    latencies: list = dataclasses.field(default_factory=list)  # (ms, share of the requests)

    def add(self, run, cpu):
        self.requests += run['requests']
        self.seconds += run['seconds']
        self.cpu += cpu
        self.latencies += [(value, run['requests'] / QUANTILES) for value in run['quantiles']]

    def latency(self, fraction):
        """The latency below which ``fraction`` of the requests of all the slices fell."""
        latencies = sorted(self.latencies)
        wanted, counted = fraction * sum(share for _, share in latencies), 0.0
        for value, share in latencies:
            counted += share
            if counted >= wanted:
                return value
        return latencies[-1][0]

    def figures(self):
        return {'rps': self.requests / self.seconds, 'p50': self.latency(0.50), 'p99': self.latency(0.99),
                'cpu_ms': self.cpu * 1000 / self.requests}


def loop_seconds(count):
    """CPU seconds of each of ``count`` ``MACHINE_LOOP`` processes started together, on average."""
    processes = [subprocess.Popen([sys.executable, '-c', MACHINE_LOOP], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True) for _ in range(count)]
    for process in processes:
        process.stdin.close()
    seconds = [float(process.stdout.read()) for process in processes]
    for process in processes:
        process.wait()
    return statistics.mean(seconds)


def interleaved(servers, keys, route, script, args, workers):
    """{(side, W): figures} of the running ``servers`` of ``keys``, driven on ``route`` in slices taken
    in turn; for W = ``workers`` > 1 also the ``machine``'s R(W), from its loops after each turn."""
    tallies = {key: Tally() for key in keys}
    alone = each = 0.0
    for key in keys:
        drive(f'{servers[key][1]}/api/{route}', script, args.warmup)
    for turn in range(args.slices):
        for key in keys if turn % 2 == 0 else keys[::-1]:
            process, url = servers[key]
            cpu = group_cpu_seconds(process.pid)
            run = drive(f'{url}/api/{route}', script, args.duration // args.slices)
            tallies[key].add(run, group_cpu_seconds(process.pid) - cpu)
        if workers > 1:
            alone += loop_seconds(1)
            each += loop_seconds(workers)
    figures = {key: tally.figures() for key, tally in tallies.items()}
    if workers > 1:
        figures['machine', workers] = {'r_w': alone / each}
    return figures


def sides_of(workers):
    return ('service', 'bare') + (('sync',) if workers == 1 else ())


def compared(workers, route, args):
    """The (side, W) driven together on ``route`` in the block of W = ``workers``: its own sides and,
    for a larger W, the service and bare of W = 1 again."""
    keys = [(side, workers) for side in sides_of(workers)]
    if workers > 1 and 1 in args.workers:
        keys += [('service', 1), ('bare', 1)]
    return [(side, w) for side, w in keys if side != 'bare' or route == BARE_ROUTE]


def one_round(conf, script, args, log):
    """{(side, route, W, W of the block): figures}; the sides of W = 1 run throughout the round."""
    results = {}
    servers = {}
    with contextlib.ExitStack() as round_servers:
        for workers in args.workers:
            with contextlib.ExitStack() as block_servers:
                stack = round_servers if workers == 1 else block_servers
                for side in sides_of(workers):
                    servers[side, workers] = stack.enter_context(running(side, conf, workers, log))
                for route in args.routes:
                    for (side, w), figures in interleaved(servers, compared(workers, route, args), route,
                                                          script, args, workers).items():
                        results[side, route, w, workers] = figures
    return results


def spread(values, form='{:.0f}'):
    values = sorted(values)
    return f'{form.format(statistics.median(values))} ({form.format(values[0])}–{form.format(values[-1])})'


def report(rounds, args):
    def each(key, side, route, workers, block=None):
        return [r[side, route, workers, block or workers][key] for r in rounds]

    print(f'{len(rounds)} rounds of {args.duration} s a side in {args.slices} slices after {args.warmup} s, '
          f'{CONNECTIONS} connections, PostgreSQL, {os.cpu_count()} cores; median (min–max)')
    for route in args.routes:
        print(f'\n{route}')
        print(f'  {"W":>3} {"side":<8} {"rps":>20} {"p50 ms":>20} {"p99 ms":>22} {"CPU ms/req":>20} '
              f'{"service/bare":>18} {"R(W)":>18}')
        for workers in args.workers:
            for side in sides_of(workers):
                if side == 'bare' and route != BARE_ROUTE:
                    continue
                rps = each('rps', side, route, workers)
                ratio = r_w = ''
                if side == 'service' and route == BARE_ROUTE:
                    bare = each('rps', 'bare', BARE_ROUTE, workers)
                    ratio = spread([s / b for s, b in zip(rps, bare)], '{:.2f}')
                if side != 'sync' and 1 in args.workers:
                    one = each('rps', side, route, 1, workers)
                    r_w = spread([s / (workers * o) for s, o in zip(rps, one)], '{:.2f}')
                print(f'  {workers:>3} {side:<8} {spread(rps):>20} {spread(each("p50", side, route, workers), "{:.1f}"):>20} '
                      f'{spread(each("p99", side, route, workers), "{:.1f}"):>22} '
                      f'{spread(each("cpu_ms", side, route, workers), "{:.2f}"):>20} {ratio:>18} {r_w:>18}')
            if workers > 1:
                print(f'  {workers:>3} {"machine":<8} {"":>104} {spread(each("r_w", "machine", route, workers), "{:.2f}"):>18}')
    print(f'\ngoals: service >= sync at W = 1; {BARE_ROUTE} service/bare >= {GOALS["ratio"]} at every W; '
          f'R(W) >= {GOALS["r_w"]} up to W = {GOALS["r_w_up_to"]}')


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--host', choices=sorted(HOST_DEFAULTS), default='standin',
                        help='the stand-in beside reference apps, or Odoo 16 behind nginx (bench/load_odoo16.py)')
    parser.add_argument('--rounds', type=int, default=3, help='(stand-in)')
    parser.add_argument('--duration', type=int, help='seconds measured per route and side (20; odoo16: 6)')
    parser.add_argument('--slices', type=int, help='the slices the duration is cut into (4; odoo16: 3)')
    parser.add_argument('--warmup', type=int, help='seconds of load before each measurement (3; odoo16: 2)')
    parser.add_argument('--workers', help=f'comma-separated W values ({DEFAULT_WORKERS}; odoo16: 1,4,8)')
    parser.add_argument('--routes', default=','.join(ROUTES), help=f'comma-separated, of {", ".join(ROUTES)}')
    parser.add_argument('--serve', nargs=4, metavar=('KIND', 'CONF', 'PORT', 'W'), help=argparse.SUPPRESS)
    args = parser.parse_args()
    for key, value in HOST_DEFAULTS[args.host].items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    args.workers = sorted({int(w) for w in args.workers.split(',')})
    args.routes = [route for route in ROUTES if route in args.routes.split(',')]
    if args.slices < 1 or args.duration % args.slices:
        parser.error('--duration must be a whole multiple of --slices (wrk runs whole seconds)')
    if args.host == 'standin' and BARE_ROUTE not in args.routes:
        parser.error(f'--routes needs {BARE_ROUTE}: the ratio to the bare app is taken on it')
    return args


def main():
    args = arguments()
    if args.serve:
        kind, conf, port, workers = args.serve
        serve_reference(kind, conf, int(port), int(workers))
        return
    ensure_wrk()
    if args.host == 'odoo16':
        from bench import load_odoo16
        load_odoo16.main(args)
        return
    from tests.support.database import throwaway_database
    with tempfile.TemporaryDirectory() as tmp, throwaway_database('postgresql', pathlib.Path(tmp)) as db_url:
        directory = pathlib.Path(tmp)
        conf, token = arrange(directory, db_url)
        script = wrk_script(directory, token)
        with open(directory / 'servers.log', 'w+') as log:
            try:
                rounds = [one_round(conf, script, args, log) for _ in range(args.rounds)]
            except RuntimeError:
                log.seek(0)
                print(''.join(log.readlines()[-40:]), file=sys.stderr)
                raise
        report(rounds, args)


if __name__ == '__main__':
    main()
