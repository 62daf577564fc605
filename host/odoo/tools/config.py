"""The server configuration: defaults, an ini file, the command line.

Values are looked up in layers, the first that knows a key wins: values set from
code (``config['key'] = value``), the command line, the ``[options]`` section of
the configuration file, the defaults. As on Odoo 16, the only setting the
environment gives is the configuration file itself (``ODOO_RC``), used when the
command line names none.
"""
from __future__ import annotations

import argparse
import configparser
import os
from collections.abc import Iterator, MutableMapping, Sequence
from typing import Any

RCFILE_VARIABLE = 'ODOO_RC'

DEFAULTS: dict[str, Any] = {
    'db_url': None,
    'db_name': False,
    'addons_path': '',
    'data_dir': os.path.join(os.path.expanduser('~'), '.local', 'share', 'Odoo'),
    'http_interface': '127.0.0.1',
    'http_port': 8069,
    'workers': 1,
    'max_cron_threads': 2,
    'limit_request_body': 1024 * 1024,
    'limit_time_real': 120,
    'log_level': 'info',
    'server_wide_modules': 'base',
    'init': '',
    'without_demo': False,
}

# Keys whose value is a switch; a False default elsewhere only means unset (``db_name``).
FLAGS = frozenset({'without_demo'})

_MARKERS = {'True': True, 'true': True, 'False': False, 'false': False, 'None': None}


def _convert(key: str, value: Any) -> Any:
    """Types a text value from the file like the key's default."""
    if not isinstance(value, str):
        return value
    if value in _MARKERS:
        return _MARKERS[value]
    if key in FLAGS:
        return value.strip().lower() in ('1', 'yes', 'on')
    default = DEFAULTS.get(key)
    if isinstance(default, int) and not isinstance(default, bool):
        return int(value)
    return value


def _absolute_paths(value: str, base: str = '') -> str:
    """Comma-separated directories made absolute; relative ones are taken from ``base``."""
    paths = (os.path.expanduser(p.strip()) for p in value.split(',') if p.strip())
    return ','.join(os.path.abspath(os.path.join(base, p)) for p in paths)


def _parser() -> argparse.ArgumentParser:
    s = argparse.SUPPRESS
    parser = argparse.ArgumentParser(prog='odoo', argument_default=s)
    parser.add_argument('-c', '--config', dest='rcfile', help='configuration file (ini, [options])')
    parser.add_argument('--db-url', dest='db_url', help='SQLAlchemy database URL')
    parser.add_argument('-d', '--database', dest='db_name')
    parser.add_argument('--addons-path', dest='addons_path', help='comma-separated addon directories')
    parser.add_argument('-D', '--data-dir', dest='data_dir')
    parser.add_argument('--http-interface', dest='http_interface')
    parser.add_argument('-p', '--http-port', dest='http_port', type=int)
    parser.add_argument('--workers', dest='workers', type=int, help='1: threaded server; more: worker processes')
    parser.add_argument('--max-cron-threads', dest='max_cron_threads', type=int,
                        help='threads running the scheduled actions (0: none)')
    parser.add_argument('--limit-request-body', dest='limit_request_body', type=int, help='bytes')
    parser.add_argument('--limit-time-real', dest='limit_time_real', type=int,
                        help='seconds a worker process may spend on one request')
    parser.add_argument('--log-level', dest='log_level')
    parser.add_argument('--load', dest='server_wide_modules', help='server-wide addons, comma-separated')
    parser.add_argument('-i', '--init', dest='init', help='addons to install, comma-separated')
    demo = parser.add_mutually_exclusive_group()
    demo.add_argument('--without-demo', dest='without_demo', action='store_true', help='skip demo data')
    demo.add_argument('--load-demo', dest='without_demo', action='store_false', help='load demo data')
    return parser


class configmanager(MutableMapping):
    """Odoo's ``odoo.tools.config``: a mapping of option names to values."""

    def __init__(self) -> None:
        self.rcfile: str | None = None
        self.misc: dict[str, dict[str, str]] = {}
        self._file: dict[str, Any] = {}
        self._cli: dict[str, Any] = {}
        self._code: dict[str, Any] = {}

    def parse_config(self, args: Sequence[str] | None = None) -> list[str]:
        """Starts afresh from a command line; returns the arguments it did not know."""
        namespace, rest = _parser().parse_known_args(args)
        options = vars(namespace)
        rcfile = options.pop('rcfile', None) or os.environ.get(RCFILE_VARIABLE)
        self._cli, self._code = {}, {}
        if rcfile:
            self.load(rcfile)
        else:
            self.rcfile, self._file, self.misc = None, {}, {}
        if 'addons_path' in options:
            options['addons_path'] = _absolute_paths(options['addons_path'])
        self._cli = options
        return rest

    def load(self, path: str) -> None:
        """Reads the ``[options]`` section of an ini file; other sections go to ``misc``."""
        parser = configparser.RawConfigParser()
        with open(path, encoding='utf-8') as handle:
            parser.read_file(handle)
        self.rcfile = os.path.abspath(path)
        self._file = {k: _convert(k, v) for k, v in parser.items('options')} if parser.has_section('options') else {}
        if self._file.get('addons_path'):
            self._file['addons_path'] = _absolute_paths(self._file['addons_path'], os.path.dirname(self.rcfile))
        self.misc = {s: dict(parser.items(s)) for s in parser.sections() if s != 'options'}

    @property
    def options(self) -> dict[str, Any]:
        return {key: self[key] for key in self}

    def _lookup(self, key: str) -> Any:
        for layer in (self._code, self._cli):
            if key in layer:
                return layer[key]
        if key in self._file:
            return self._file[key]
        if key in DEFAULTS:
            return DEFAULTS[key]
        raise KeyError(key)

    def __getitem__(self, key: str) -> Any:
        value = self._lookup(key)
        if key == 'db_url' and not value:
            return 'sqlite:///' + os.path.join(self._lookup('data_dir'), 'odoo.sqlite')
        return value

    def __setitem__(self, key: str, value: Any) -> None:
        self._code[key] = value

    def __delitem__(self, key: str) -> None:
        """Drops a value set from code, uncovering the configured one."""
        del self._code[key]

    def __iter__(self) -> Iterator[str]:
        return iter(dict.fromkeys([*DEFAULTS, *self._file, *self._cli, *self._code]))

    def __len__(self) -> int:
        return sum(1 for _ in self)

    def get(self, key: str, default: Any = None) -> Any:
        try:
            return self[key]
        except KeyError:
            return default


config = configmanager()
