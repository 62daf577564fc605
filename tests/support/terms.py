"""The translatable terms of an addon, named as Odoo 16 names them in the ``.po`` files it exports.

Fields (label, help, selection values) come from the loaded registry, the rest from the
addon's files: view texts and translatable attributes, action and menu names, groups and
categories, and the texts of ``_()`` calls in its Python code.
"""
from __future__ import annotations

import ast
import re
import xml.etree.ElementTree as ET
from collections import defaultdict
from pathlib import Path

# Odoo 16 adds these to every model (the stand-in has only some of them), the log fields to those of _log_access.
BASE_FIELDS = {'id': 'ID', 'display_name': 'Display Name', '__last_update': 'Last Modified on'}
LOG_FIELDS = {'create_uid': 'Created by', 'create_date': 'Created on', 'write_uid': 'Last Updated by',
              'write_date': 'Last Updated on'}
VIEW_ATTRIBUTES = ('string', 'help', 'sum', 'avg', 'confirm', 'placeholder', 'title', 'aria-label')
NAMED_RECORDS = ('ir.actions.act_window', 'res.groups', 'ir.module.category')


def odoo_label(name: str) -> str:
    """The label Odoo gives a field declared without one."""
    base = name[:-4] if name.endswith('_ids') else name[:-3] if name.endswith('_id') else name
    return base.replace('_', ' ').title()


def view_texts(element: ET.Element) -> list[str]:
    found = [element.get(attribute) for attribute in VIEW_ATTRIBUTES if element.get(attribute)]
    for text in (element.text, element.tail):
        if text and text.strip() and element.tag != 'field':
            found.append(text.strip())
    for child in element:
        found += view_texts(child)
    return found


def code_texts(path: Path) -> list[str]:
    tree = ast.parse(path.read_text(encoding='utf-8'))
    return [node.args[0].value for node in ast.walk(tree)
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == '_'
            and node.args and isinstance(node.args[0], ast.Constant) and isinstance(node.args[0].value, str)]


def addon_terms(registry, addon_dir: Path) -> dict[str, set[str]]:
    """{msgid: {reference, …}} of every translatable term of the addon."""
    addon = addon_dir.name
    terms: dict[str, set[str]] = defaultdict(set)
    for model_name in registry:
        model = registry[model_name]
        if model._module != addon or model_name in model._inherit:
            continue  # another addon's model, or one this addon only extends
        key = model_name.replace('.', '_')
        if model._description and model_name not in model._inherit:
            terms[model._description].add(f'model:ir.model,name:{addon}.model_{key}')
        magic = {**BASE_FIELDS, **(LOG_FIELDS if model._log_access else {})}
        labels = dict(magic)
        for name, field in model._fields.items():
            if name in LOG_FIELDS:
                continue
            declared = field.string if field.string != name.replace('_', ' ').title() else odoo_label(name)
            labels[name] = magic.get(name, declared)
            if field.help:
                terms[field.help].add(f'model:ir.model.fields,help:{addon}.field_{key}__{name}')
            for value, label in getattr(field, 'selection', None) or ():
                terms[label].add(f'model:ir.model.fields.selection,name:{addon}.selection__{key}__{name}__{value}')
        for name, label in labels.items():
            terms[label].add(f'model:ir.model.fields,field_description:{addon}.field_{key}__{name}')
    roots = [ET.parse(path).getroot() for path in sorted(addon_dir.glob('*/*.xml'))]
    action_names = {record.get('id'): record.find("field[@name='name']").text
                    for root in roots for record in root.iter('record')
                    if record.get('model') == 'ir.actions.act_window'}
    for root in roots:
        for record in root.iter('record'):
            if record.get('model') == 'ir.ui.view':
                for text in view_texts(record.find("field[@name='arch']")):
                    terms[text].add(f'model_terms:ir.ui.view,arch_db:{addon}.{record.get("id")}')
            elif record.get('model') in NAMED_RECORDS:
                terms[record.find("field[@name='name']").text].add(
                    f'model:{record.get("model")},name:{addon}.{record.get("id")}')
        for menu in root.iter('menuitem'):
            # a menu without a name of its own is given its action's
            name = menu.get('name') or action_names.get(menu.get('action'))
            if name:
                terms[name].add(f'model:ir.ui.menu,name:{addon}.{menu.get("id")}')
    for path in sorted(addon_dir.rglob('*.py')):
        for text in code_texts(path):
            terms[text].add(f'code:addons/{addon}/{path.relative_to(addon_dir).as_posix()}:0')
    return dict(terms)


def is_python_format(text: str) -> bool:
    return bool(re.search(r'%(\(\w+\))?s', text))
