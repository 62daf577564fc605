"""Loading an addon's data files: Odoo XML records and functions, and CSV files named after a model.

Every record a file names by ``id`` is kept in ``ir.model.data`` as ``<addon>.<id>``, so
``ref`` finds it and loading the file again updates the record instead of adding one;
records under ``noupdate="1"`` are created once and then left as they are. An addon
loads in ``init`` mode the first time (none of its ids is known yet), else in
``update`` mode, where the records without an id and the functions of ``noupdate``
blocks are skipped, as they already ran.
Views, actions and menus are skipped (the stand-in has no user interface), and so are
access rules and groups (it enforces no access rights).
"""
from __future__ import annotations

import ast
import csv
import datetime
import logging
import os
import time
import xml.etree.ElementTree as ET
from collections.abc import Iterable
from typing import Any

import sqlalchemy as sa

from .. import sql
from .module import get_manifest, get_module_path, loaded_addons

_logger = logging.getLogger(__name__)

SKIPPED_TAGS = {'menuitem', 'template', 'act_window', 'report', 'delete', 'asset'}
# no user interface, and access rights are not enforced
SKIPPED_MODELS = ('ir.ui.view', 'ir.ui.menu', 'ir.actions.', 'ir.model.access', 'ir.rule', 'res.groups',
                  'ir.module.category')
TRUE_TEXTS = ('1', 'true', 't', 'yes', 'y', 'on')


def _skipped(model: str) -> bool:
    return model.startswith(SKIPPED_MODELS)


def safe_eval(expression: str, names: dict[str, Any]) -> Any:
    """Evaluates a data file's ``eval`` expression with ``names`` and no builtins or private attributes."""
    tree = ast.parse(expression.strip(), mode='eval')
    for node in ast.walk(tree):
        if (isinstance(node, ast.Attribute) and node.attr.startswith('_')) or \
                (isinstance(node, ast.Name) and node.id.startswith('__')):
            raise ValueError(f'forbidden name in {expression!r}')
    return eval(compile(tree, '<data>', 'eval'), {'__builtins__': {}}, names)  # noqa: S307 - checked above


class DataLoader:
    """Loads the files of one addon into ``env`` (an Environment, superuser)."""

    def __init__(self, env: Any, addon: str, mode: str) -> None:
        self.env = env
        self.addon = addon
        self.mode = mode
        self.xmlids = env['ir.model.data']

    def full_xmlid(self, xmlid: str) -> str:
        return xmlid if '.' in xmlid else f'{self.addon}.{xmlid}'

    def ref(self, xmlid: str) -> int:
        return self.xmlids._xmlid_to_res_id(self.full_xmlid(xmlid), raise_if_not_found=True)

    def eval_names(self) -> dict[str, Any]:
        return {'ref': self.ref, 'time': time, 'datetime': datetime, 'timedelta': datetime.timedelta,
                'True': True, 'False': False, 'None': None}

    # records

    def load_record(self, model: str, xmlid: str | None, values: dict[str, Any], noupdate: bool) -> None:
        """Creates the record, or updates the one ``xmlid`` names (unless it is ``noupdate``)."""
        records = self.env[model]
        if not xmlid:
            records.create(values)
            return
        module, name = self.full_xmlid(xmlid).split('.', 1)
        entry = self.xmlids.search([('module', '=', module), ('name', '=', name)], limit=1)
        record = records.browse(entry.res_id).exists() if entry else records.browse()
        if record:
            if not entry.noupdate:
                record.write(values)
            return
        record = records.create(values)
        if entry:
            entry.write({'model': model, 'res_id': record.id})
        else:
            self.xmlids.create({'module': module, 'name': name, 'model': model, 'res_id': record.id,
                                'noupdate': noupdate})

    def typed(self, model: str, name: str, text: str) -> Any:
        """A text from a file as a value of field ``name`` of ``model``."""
        kind = self.env[model]._fields[name].type
        if kind == 'integer':
            return int(text) if text.strip() else 0
        if kind == 'float':
            return float(text) if text.strip() else 0.0
        if kind == 'boolean':
            return text.strip().lower() in TRUE_TEXTS
        if kind == 'many2one':
            return int(text) if text.strip() else False
        return text

    # xml

    def load_xml(self, path: str) -> None:
        root = ET.parse(path).getroot()
        if root.tag not in ('odoo', 'openerp'):
            raise ValueError(f'{path}: the root element must be <odoo>')
        blocks = root.findall('data') or [root]
        for block in blocks:
            noupdate = block.get('noupdate', root.get('noupdate', '0')).lower() in TRUE_TEXTS
            for node in block:
                self.load_xml_node(node, noupdate)

    def load_xml_node(self, node: ET.Element, noupdate: bool) -> None:
        if node.tag in SKIPPED_TAGS:
            return
        if noupdate and self.mode == 'update' and (node.tag == 'function' or not node.get('id')):
            return
        if node.tag == 'function':
            args = safe_eval(node.get('eval', '[]'), self.eval_names())
            getattr(self.env[node.get('model')], node.get('name'))(*args)
        elif node.tag == 'record':
            model = node.get('model')
            if not _skipped(model):
                values = {field.get('name'): self.xml_field_value(model, field) for field in node.findall('field')}
                self.load_record(model, node.get('id'), values, noupdate)
        else:
            raise ValueError(f'unknown data element <{node.tag}>')

    def xml_field_value(self, model: str, field: ET.Element) -> Any:
        if field.get('ref'):
            return self.ref(field.get('ref'))
        if field.get('eval') is not None:
            return safe_eval(field.get('eval'), self.eval_names())
        return self.typed(model, field.get('name'), field.text or '')

    # csv

    def load_csv(self, path: str) -> None:
        model = os.path.splitext(os.path.basename(path))[0]
        if _skipped(model):
            return
        with open(path, encoding='utf-8', newline='') as handle:
            for row in csv.DictReader(handle):
                xmlid = row.pop('id', None)
                self.load_record(model, xmlid, dict(self.csv_value(model, k, v) for k, v in row.items()), False)

    def csv_value(self, model: str, column: str, text: str) -> tuple[str, Any]:
        for suffix in ('/id', ':id'):
            if column.endswith(suffix):
                return column[:-len(suffix)], self.ref(text) if text else False
        return column, self.typed(model, column, text)

    def load_file(self, filename: str) -> None:
        path = os.path.join(get_module_path(self.addon), filename)
        extension = os.path.splitext(filename)[1].lower()
        if extension == '.xml':
            self.load_xml(path)
        elif extension == '.csv':
            self.load_csv(path)
        else:
            raise ValueError(f'{self.addon}: cannot load data file {filename}')


def install_mode(env: Any, addon: str) -> str:
    """'update' once some record of the addon has an id, else 'init'."""
    return 'update' if env['ir.model.data'].search_count([('module', '=', addon)]) else 'init'


def load_data(env: Any, addon: str, kind: str = 'data', mode: str | None = None) -> None:
    """Loads the files listed under ``kind`` ('data' or 'demo') in the addon's manifest."""
    loader = DataLoader(env, addon, mode or install_mode(env, addon))
    for filename in get_manifest(addon)[kind]:
        loader.load_file(filename)


def addons_closure(names: Iterable[str]) -> list[str]:
    """``names`` and the addons they depend on, dependencies first (all must be loaded);
    ImportError when one of them excludes another."""
    wanted: set[str] = set()
    pending = list(names)
    while pending:
        name = pending.pop()
        if name not in wanted:
            wanted.add(name)
            pending.extend(get_manifest(name)['depends'])
    for name in sorted(wanted):
        for excluded in sorted(set(get_manifest(name)['excludes']) & wanted):
            # Odoo refuses to install an addon beside one its manifest excludes
            raise ImportError(f'Modules "{name}" and "{excluded}" are incompatible.')
    return [name for name in loaded_addons() if name in wanted]


def install_addons(registry: Any, names: Iterable[str], demo: bool = False) -> None:
    """Loads the data (and demo) files of the loaded addons ``names`` and their dependencies,
    and records them as installed, in one transaction."""
    from .. import SUPERUSER_ID
    from ..api import Environment
    with registry.cursor() as cr:
        env = Environment(cr, SUPERUSER_ID, {})
        modules = env['ir.module.module']
        for addon in addons_closure(names):
            mode = install_mode(env, addon)
            env['ir.model']._reflect_models(addon)
            load_data(env, addon, 'data', mode)
            if demo:
                load_data(env, addon, 'demo', mode)
            module = modules.search([('name', '=', addon)])
            if module:
                module.write({'state': 'installed'})
            else:
                modules.create({'name': addon, 'state': 'installed'})


def installed_addons(db_url: str) -> list[str]:
    """The addons installed in the database (none in a new one), read before its registry
    is built, as Odoo reads them; those no longer on the addons path are skipped."""
    engine = sa.create_engine(sql.normalize_url(db_url), poolclass=sa.pool.NullPool)
    try:
        with engine.connect() as connection:
            if not sa.inspect(connection).has_table('ir_module_module'):
                return []
            rows = connection.execute(sa.text("SELECT name FROM ir_module_module WHERE state = 'installed'"))
            names = sorted(name for (name,) in rows)
    finally:
        engine.dispose()
    for name in [name for name in names if get_module_path(name) is None]:
        _logger.warning('installed addon %r is not on the addons path: skipped', name)
        names.remove(name)
    return names
