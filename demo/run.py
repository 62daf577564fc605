"""``make run``: the service with its demo data, against the simulators, on 127.0.0.1.

    python -m demo.run [--port 8069] [--data-dir var] [--sim-base-port 0]

Each run starts afresh: a new SQLite database under the data directory, new
throw-away credentials and keys shared by the service and the simulators, and
a configuration file written next to the database (``tessavin.conf``, mode
600) that the service is started from. Ctrl-C stops the server and the
simulators.
"""
from __future__ import annotations

import argparse
import logging
import os
import shlex
import signal
from pathlib import Path

import odoo
from odoo.http import Application
from odoo.service.cron import CronProcess
from odoo.service.server import LOG_FORMAT, run_workers
from odoo.tools import config

from demo.seed import page_paths, seed_customer, write_page_config
from simulators.world import OutsideWorld, outside_world

ROOT = Path(__file__).resolve().parent.parent
HOST = '127.0.0.1'
DEMO_OPENID = 'o-demo-customer'
DEMO_NICKNAME = '演示用户'


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--port', type=int, default=8069, help='service port')
    parser.add_argument('--data-dir', type=Path, default=ROOT / 'var', help='database, keys and configuration')
    parser.add_argument('--sim-base-port', type=int, default=0, help='simulators on N..N+3 (0: free ports)')
    return parser.parse_args()


def write_configuration(path: Path, world: OutsideWorld, data_dir: Path, port: int) -> None:
    """The service's configuration file, pointing at the simulators."""
    world.write_service_config(
        path, f'http://{HOST}:{port}',
        db_url=f'sqlite:///{data_dir / "tessavin.sqlite"}',
        data_dir=str(data_dir),
        addons_path=str(ROOT / 'addons'),
        http_interface=HOST,
        http_port=port,
        workers=1,
        max_cron_threads=1,
        static_paths=page_paths(data_dir / 'demo'),
    )


def store_app_credentials(registry: object, world: OutsideWorld) -> None:
    """The demo "wxapi" record gets the WeChat simulator's app id and secret."""
    with registry.cursor() as cr:
        env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
        from odoo.addons.ruvo_api.helpers.wechat_app import wechat_app  # importable once the registry is loaded
        wechat_app(env).write({'app_id': world.app_id, 'secret': world.app_secret})


def welcome(world: OutsideWorld, port: int) -> str:
    service = f'http://{HOST}:{port}'
    wechat = world.sims.wechat.url
    code = world.sims.wechat.issue_code(openid=DEMO_OPENID, nickname=DEMO_NICKNAME)
    new_code = shlex.quote('{"nickname": "张三"}')
    parties = '\n'.join(f'  {party.name:<11} {party.url}' for party in world.sims.parties())
    return f"""
tessavin is serving on {service}

Ordering page, for a phone-sized window (sign in as {DEMO_NICKNAME}, who holds two vouchers; more to redeem: DEMO0001–DEMO0004):
  {service}/demo/

Simulators (control API under /_sim/):
{parties}

Sign in through the WeChat simulator with a one-time code issued for you:
  curl -X POST {service}/api/post_user_login -d code={code}

Another code, for a new WeChat user:
  curl -X POST {wechat}/_sim/code -H 'Content-Type: application/json' -d {new_code}

Then, with the token from the sign-in:
  curl -X POST {service}/api/post_user_info -d token=TOKEN
  curl -X POST {service}/api/post_exchange_coupon -d token=TOKEN -d code=DEMO0001

Ctrl-C stops everything.
"""


def stop(signum: int, frame: object) -> None:
    raise KeyboardInterrupt


def main() -> None:
    args = arguments()
    signal.signal(signal.SIGTERM, stop)
    data_dir = args.data_dir.resolve()
    data_dir.mkdir(parents=True, exist_ok=True)
    os.chmod(data_dir, 0o700)
    for leftover in data_dir.glob('tessavin.sqlite*'):
        leftover.unlink()
    configuration = data_dir / 'tessavin.conf'
    with outside_world(data_dir, base_port=args.sim_base_port) as world:
        write_configuration(configuration, world, data_dir, args.port)
        config.parse_config(['-c', str(configuration), '-i', 'ruvo_api', '--load-demo'])
        logging.basicConfig(level=str(config['log_level']).upper(), format=LOG_FORMAT)
        registry = odoo.registry()
        write_page_config(data_dir / 'demo', world.sims, world.app_id)
        store_app_credentials(registry, world)
        seed_customer(registry)
        print(welcome(world, args.port), flush=True)
        serve(registry, args.port)
    print('stopped: server and simulators')


def serve(registry: object, port: int) -> None:
    """Serves until interrupted. The worker process, a fork of this one, ends here: the simulators
    it would stop on its way out run in this process's threads, not in its own."""
    parent = os.getpid()
    cron = CronProcess(registry, int(config['max_cron_threads']))
    try:
        run_workers(lambda: Application(registry), HOST, port, 1, cron.keep_alive)
    except SystemExit as exc:
        if os.getpid() != parent:
            os._exit(exc.code if isinstance(exc.code, int) else 1)
        if exc.code:
            raise


if __name__ == '__main__':
    main()
