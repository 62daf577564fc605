"""A real Odoo 16 for the integration suite: its tree, a CPython 3.11 environment, the module.

``python -m odoo16.environment missing --python PY311`` prints, in one line, what this machine
lacks to run the suite (nothing when it has it all). ``prepare`` makes or reuses, under
``.odoo16/``: the unpacked Odoo tree (or ``ODOO16_DIR``), the manifest-only folders that
declare the module categories base's data names, a virtual environment with Odoo's own
requirements and the addon's, and the module's 3.11 wheel installed into it; then it
writes ``environment.json`` for the suite. Each part is redone only when what it is made
from changed.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tarfile
import time
from pathlib import Path

from odoo16.foreground import system_executable

ROOT = Path(__file__).resolve().parent.parent
HOME = ROOT / '.odoo16'
ARCHIVE = ROOT.parent / 'shared' / 'odoo16' / 'odoo-16.0-base-web.tar.xz'
ENVIRONMENT = HOME / 'environment.json'
# Apps whose manifests alone declare the categories that base's data refers to.
CATEGORY_APPS = {
    'stock': 'Inventory/Inventory',
    'mrp': 'Manufacturing/Manufacturing',
    'mass_mailing': 'Marketing/Email Marketing',
    'sale': 'Sales/Sales',
    'project': 'Services/Project',
    'hr_timesheet': 'Services/Timesheets',
    'website': 'Website/Website',
}
# Odoo imports pkg_resources, which setuptools 81 no longer has; the long-polling process
# (``odoo-bin gevent``) dies at import under the setuptools a 3.11 venv starts with (65), whose
# pkg_resources cannot find zope.interface 8's metadata (gevent's plugins require it): 75 can.
FIRST_REQUIREMENTS = ['setuptools>=75,<81', 'wheel']
DB_ROLE = 'tessavin_odoo'  # Odoo refuses to run as "postgres"
HTTP_WORKERS = 2
# Odoo's pins as they are, but psycopg2 as its binary wheel (no build) and without
# python-ldap, which only the auth_ldap addon imports.
REQUIREMENT_SWAPS = {'psycopg2': 'psycopg2-binary', 'python-ldap': None}


def odoo_tree() -> Path | None:
    """The tree to use: ``ODOO16_DIR`` if set, else the archive's, once unpacked."""
    if os.environ.get('ODOO16_DIR'):
        return Path(os.environ['ODOO16_DIR']).resolve()
    return HOME / 'odoo-16.0' if ARCHIVE.is_file() else None


def postgres_answers() -> bool:
    try:
        socket.create_connection(('127.0.0.1', 5432), 2).close()
        return True
    except OSError:
        return False


def missing(python: str) -> list[str]:
    lacks = []
    if not python:
        lacks.append("no CPython 3.11 (pyenv's versions/3.11.*/bin/python3.11 or python3.11 on PATH)")
    if os.environ.get('ODOO16_DIR') and not (Path(os.environ['ODOO16_DIR']) / 'odoo-bin').is_file():
        lacks.append(f"ODOO16_DIR={os.environ['ODOO16_DIR']} holds no odoo-bin")
    elif not os.environ.get('ODOO16_DIR') and not ARCHIVE.is_file():
        lacks.append(f'no Odoo 16 tree ({ARCHIVE.relative_to(ROOT.parent)} or ODOO16_DIR)')
    if not postgres_answers():
        lacks.append('PostgreSQL does not answer on 127.0.0.1:5432')
    if not (os.environ.get('CHROMIUM') or shutil.which('chromium')):
        lacks.append('no Chromium (make browser)')
    for name in ('nginx', 'haproxy'):
        if not system_executable(name):
            lacks.append(f'no {name} (make proxies)')
    return lacks


def postgres(sql: str, database: str = 'postgres') -> None:
    """Runs ``sql`` as PostgreSQL's superuser on 127.0.0.1:5432."""
    import psycopg
    with psycopg.connect(f'postgresql://postgres@127.0.0.1:5432/{database}', autocommit=True) as connection:
        connection.execute(sql)


def ensure_role() -> None:
    postgres(f"DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{DB_ROLE}') THEN "
             f"CREATE ROLE {DB_ROLE} LOGIN CREATEDB; END IF; END $$")


def write_configuration(path: Path, odoo16: dict, db: str, ports: dict, settings: dict) -> None:
    """The configuration of docs/deployment.md: one database without listing any (no ``dbfilter``,
    which would list them on every request without a session), ``HTTP_WORKERS`` workers and one
    cron worker behind a proxy on ``ports['http']`` and ``ports['gevent']``; ``settings`` adds or
    overrides."""
    options = {
        'addons_path': ','.join(odoo16['addons_path']),
        'db_host': '127.0.0.1', 'db_port': 5432, 'db_user': DB_ROLE, 'db_password': 'False',
        'db_name': db, 'list_db': 'False',
        'http_interface': '127.0.0.1', 'http_port': ports['http'], 'gevent_port': ports['gevent'],
        'workers': HTTP_WORKERS, 'max_cron_threads': 1, 'proxy_mode': 'True',
        'admin_passwd': secrets.token_urlsafe(16), 'data_dir': str(path.parent / 'data'),
        'without_demo': 'all',
        **settings,
    }
    path.write_text('[options]\n' + ''.join(f'{key} = {value}\n' for key, value in options.items()),
                    encoding='utf-8')
    path.chmod(0o600)


def fingerprint(*parts: str) -> str:
    return hashlib.sha256('\0'.join(parts).encode()).hexdigest()


def is_current(stamp: Path, key: str) -> bool:
    return stamp.is_file() and stamp.read_text() == key


def unpack() -> Path:
    tree = odoo_tree()
    if os.environ.get('ODOO16_DIR'):
        return tree
    stat = ARCHIVE.stat()
    stamp, key = HOME / '.unpacked', fingerprint(str(ARCHIVE), str(stat.st_size), str(stat.st_mtime_ns))
    if not is_current(stamp, key):
        shutil.rmtree(tree, ignore_errors=True)
        with tarfile.open(ARCHIVE) as archive:
            archive.extractall(HOME, filter='data')
        stamp.write_text(key)
    return tree


def category_addons() -> Path:
    folder = HOME / 'categories'
    for name, category in CATEGORY_APPS.items():
        addon = folder / name
        addon.mkdir(parents=True, exist_ok=True)
        (addon / '__init__.py').touch()
        manifest = {'name': name, 'category': category, 'installable': False, 'license': 'LGPL-3'}
        (addon / '__manifest__.py').write_text(repr(manifest) + '\n', encoding='utf-8')
    return folder


def requirement_name(line: str) -> str:
    return re.split(r'[=<>~!;\s\[]', line.strip(), maxsplit=1)[0]


def odoo_requirements(tree: Path) -> str:
    """Odoo's requirements.txt with the swaps above."""
    lines = []
    for line in (tree / 'requirements.txt').read_text(encoding='utf-8').splitlines():
        name = requirement_name(line)
        if name in REQUIREMENT_SWAPS:
            if REQUIREMENT_SWAPS[name] is None:
                continue
            line = REQUIREMENT_SWAPS[name] + line[len(name):]
        lines.append(line)
    return '\n'.join(lines) + '\n'


def addon_requirements(odoo_pins: str) -> list[str]:
    """The addon's pins that Odoo's requirements do not name (for the others Odoo keeps its own)."""
    import tomllib
    pins = tomllib.loads((ROOT / 'pyproject.toml').read_text(encoding='utf-8'))['project']['optional-dependencies']
    odoo_names = {requirement_name(line).lower() for line in odoo_pins.splitlines()}
    return [pin for pin in pins['addon'] if requirement_name(pin).lower() not in odoo_names]


def pip(python: Path, *args: str) -> None:
    subprocess.run([str(python), '-m', 'pip', 'install', '--quiet', *args], check=True)


def freeze(python: Path) -> list[str]:
    done = subprocess.run([str(python), '-m', 'pip', 'freeze', '--all'], check=True, capture_output=True, text=True)
    return sorted(done.stdout.splitlines())


def environment(python: str, tree: Path) -> Path:
    """The virtual environment with Odoo's requirements and the addon's."""
    venv = HOME / 'venv'
    requirements = odoo_requirements(tree)
    version = subprocess.run([python, '-c', 'import sys; print(sys.version)'], check=True, capture_output=True,
                             text=True).stdout
    stamp = venv / '.requirements'
    key = fingerprint(python, version, requirements, *FIRST_REQUIREMENTS, *addon_requirements(requirements))
    if not is_current(stamp, key):
        shutil.rmtree(venv, ignore_errors=True)
        subprocess.run([python, '-m', 'venv', str(venv)], check=True)
        constraints = HOME / 'odoo-requirements.txt'
        constraints.write_text(requirements, encoding='utf-8')
        pip(venv / 'bin' / 'python', *FIRST_REQUIREMENTS)
        pip(venv / 'bin' / 'python', '-r', str(constraints))
        # Odoo's pins constrain the addon's: requests, pytz and cryptography stay Odoo's.
        pip(venv / 'bin' / 'python', '-c', str(constraints), *addon_requirements(requirements))
        stamp.write_text(key)
    return venv


def install_module(venv: Path, wheel: Path) -> dict[str, list[str]]:
    """Installs the wheel (again when it changed); the packages before and after, without it."""
    python = venv / 'bin' / 'python'
    stamp, key = venv / '.tessavin', fingerprint(hashlib.sha256(wheel.read_bytes()).hexdigest())
    before = [line for line in freeze(python) if not line.startswith('tessavin')]
    if not is_current(stamp, key):
        pip(python, '--force-reinstall', str(wheel))
        stamp.write_text(key)
    after = [line for line in freeze(python) if not line.startswith('tessavin')]
    return {'before': before, 'after': after}


def prepare(python: str, wheel: Path) -> None:
    started = time.monotonic()
    HOME.mkdir(exist_ok=True)
    tree = unpack()
    categories = category_addons()
    venv = environment(python, tree)
    packages = install_module(venv, wheel)
    seconds = round(time.monotonic() - started, 1)
    ENVIRONMENT.write_text(json.dumps({
        'python': str(venv / 'bin' / 'python'),
        'odoo_bin': str(tree / 'odoo-bin'),
        'addons_path': [str(tree / 'odoo' / 'addons'), str(categories), str(ROOT / 'addons')],
        'packages': packages,
        'setup_seconds': seconds,
    }, indent=1), encoding='utf-8')
    print(f'Odoo 16 environment ready in {seconds} s: {venv}')


def main() -> None:
    parser = argparse.ArgumentParser(prog='python -m odoo16.environment')
    parser.add_argument('action', choices=['missing', 'prepare'])
    parser.add_argument('--python', default='', help='a CPython 3.11 executable')
    parser.add_argument('--wheel', type=Path, help="the module's 3.11 wheel (prepare)")
    options = parser.parse_args()
    if options.action == 'missing':
        print('; '.join(missing(options.python)))
    else:
        prepare(options.python, options.wheel)


if __name__ == '__main__':
    sys.exit(main())
