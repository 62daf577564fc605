"""Finding addons on the addons path, reading their manifests and importing them."""
from __future__ import annotations

import ast
import importlib
import os
import types
from typing import Any

import odoo.addons

from ..tools import config

MANIFEST = '__manifest__.py'
MANIFEST_DEFAULTS: dict[str, Any] = {
    'depends': [], 'data': [], 'demo': [], 'excludes': [], 'installable': True, 'version': '1.0',
    'license': 'LGPL-3',
}

_loaded: dict[str, dict[str, Any]] = {}  # addon name -> manifest, in load order
_loading: set[str] = set()


def initialize_sys_path() -> list[str]:
    """Adds the configured addons directories to ``odoo.addons.__path__`` (once each)."""
    for directory in str(config['addons_path'] or '').split(','):
        directory = os.path.abspath(directory.strip()) if directory.strip() else ''
        if directory and directory not in odoo.addons.__path__:
            odoo.addons.__path__.append(directory)
    return odoo.addons.__path__


def get_module_path(name: str) -> str | None:
    """The directory of addon ``name``: the first addons directory holding its manifest."""
    for directory in initialize_sys_path():
        path = os.path.join(directory, name)
        if os.path.isfile(os.path.join(path, MANIFEST)):
            return path
    return None


def get_modules() -> list[str]:
    """Names of all addons found on the addons path."""
    return sorted({entry for directory in initialize_sys_path() if os.path.isdir(directory)
                   for entry in os.listdir(directory)
                   if os.path.isfile(os.path.join(directory, entry, MANIFEST))})


def get_manifest(name: str) -> dict[str, Any]:
    """The manifest of ``name``, read as a Python literal (never executed)."""
    path = get_module_path(name)
    if path is None:
        raise ModuleNotFoundError(f'addon {name!r} is not on the addons path')
    with open(os.path.join(path, MANIFEST), encoding='utf-8') as handle:
        manifest = ast.literal_eval(handle.read())
    if not isinstance(manifest, dict):
        raise ValueError(f'{name}/{MANIFEST} is not a dict')
    return {**MANIFEST_DEFAULTS, **manifest, 'name': manifest.get('name', name), 'addons_path': path}


def load_addon(name: str) -> types.ModuleType:
    """Imports ``odoo.addons.<name>`` after the addons it depends on."""
    if name not in _loaded:
        if name in _loading:
            raise ImportError(f'circular dependency on addon {name!r}')
        manifest = get_manifest(name)
        if not manifest['installable']:
            raise ImportError(f'addon {name!r} is not installable')
        _loading.add(name)
        try:
            for dependency in manifest['depends']:
                load_addon(dependency)
            importlib.import_module(f'odoo.addons.{name}')
        finally:
            _loading.discard(name)
        _loaded[name] = manifest
    return importlib.import_module(f'odoo.addons.{name}')


def loaded_addons() -> list[str]:
    """Names of the imported addons, dependencies before their dependents."""
    return list(_loaded)
