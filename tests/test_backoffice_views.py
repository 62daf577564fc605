"""The addon's views, menus and access rights name only what the addon's models have.

The stand-in renders no views, so this check is what keeps them loadable on a real server.
"""
from __future__ import annotations

import ast
import csv
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

ADDON = Path(__file__).resolve().parent.parent / 'addons' / 'ruvo_api'
MANIFEST = ast.literal_eval((ADDON / '__manifest__.py').read_text(encoding='utf-8'))
VIEW_FILES = sorted(path for folder in ('views', 'wizard', 'report') for path in (ADDON / folder).glob('*.xml'))
GROUPS = {'group_ruvo_staff', 'group_ruvo_manager'}


def records(path: Path, model: str) -> list[ET.Element]:
    return ET.parse(path).getroot().findall(f".//record[@model='{model}']")


def field_text(record: ET.Element, name: str) -> str | None:
    found = record.find(f"field[@name='{name}']")
    return None if found is None else found.text


def xml_ids(model: str) -> set[str]:
    return {record.get('id') for path in VIEW_FILES for record in records(path, model)}


def domain_fields(text: str) -> list[str]:
    """The fields a domain names; its values may be expressions the web client evaluates (``context_today()``)."""
    terms = ast.parse(text, mode='eval').body.elts
    return [term.elts[0].value for term in terms if isinstance(term, ast.Tuple)]


def field_of_path(model: str, path: str, registry) -> tuple[str, str]:
    """(model, field) of the last field of a dotted path such as ``line_ids.detail_state``."""
    *links, name = path.split('.')
    for link in links:
        field = registry[model]._fields.get(link)
        if field is None or not getattr(field, 'comodel_name', None):
            return model, link
        model = field.comodel_name
    return model, name


def named_fields(element: ET.Element, model: str, registry) -> list[tuple[str, str]]:
    """(model, field) for every field the element and its sub-views name, in the model they belong to."""
    found = []
    for child in element:
        if child.tag == 'field':
            name = child.get('name')
            found.append((model, name))
            field = registry[model]._fields.get(name)
            if field is not None and getattr(field, 'comodel_name', None):
                found += named_fields(child, field.comodel_name, registry)
            continue
        if child.tag == 'filter':
            if child.get('domain'):
                found += [field_of_path(model, path, registry) for path in domain_fields(child.get('domain'))]
            if child.get('context'):
                group_by = ast.literal_eval(child.get('context')).get('group_by')
                if group_by:
                    found.append((model, group_by.split(':')[0]))
        found += named_fields(child, model, registry)
    return found


def test_every_view_file_is_loaded_by_the_manifest():
    listed = set(MANIFEST['data'])
    assert VIEW_FILES
    assert {path.relative_to(ADDON).as_posix() for path in VIEW_FILES} <= listed
    assert 'security/ir.model.access.csv' in listed


@pytest.mark.parametrize('path', VIEW_FILES, ids=lambda path: path.name)
def test_views_name_existing_models_and_fields(path: Path, registry):
    for view in records(path, 'ir.ui.view'):
        model = field_text(view, 'model')
        assert model in registry, f'{view.get("id")}: no model {model}'
        arch = view.find("field[@name='arch']")
        missing = [f'{m}.{name}' for m, name in named_fields(arch, model, registry)
                   if name not in registry[m]._fields]
        assert not missing, f'{view.get("id")} names fields that do not exist: {missing}'
        methods = [button.get('name') for button in arch.iter('button') if button.get('type') == 'object']
        assert all(callable(getattr(registry[model], name, None)) for name in methods), (view.get('id'), methods)
    for action in records(path, 'ir.actions.act_window'):
        assert field_text(action, 'res_model') in registry


def test_menus_open_existing_actions_under_existing_menus():
    actions = xml_ids('ir.actions.act_window')
    menus = ET.parse(ADDON / 'views' / 'menus.xml').getroot().findall('menuitem')
    menu_ids = {menu.get('id') for menu in menus}
    for menu in menus:
        assert menu.get('action') is None or menu.get('action') in actions, menu.get('id')
        assert menu.get('parent') is None or menu.get('parent') in menu_ids, menu.get('id')
        assert menu.get('groups') is None or set(menu.get('groups').split(',')) <= GROUPS, menu.get('id')
        assert menu.get('action') or menu.get('name'), menu.get('id')


def menu_groups(menu_id: str) -> list[set[str]]:
    """The groups of the menu and of each menu above it (the menu shows to a user in every one of them)."""
    menus = {menu.get('id'): menu for menu in ET.parse(ADDON / 'views' / 'menus.xml').getroot().findall('menuitem')}
    found = []
    while menu_id:
        menu = menus[menu_id]
        if menu.get('groups'):
            found.append(set(menu.get('groups').split(',')))
        menu_id = menu.get('parent')
    return found


@pytest.mark.parametrize('action', ['api_log_action', 'ruvo_sales_report_action', 'ruvo_coupon_usage_action',
                                    'sale_refund_order_report_action'])
def test_staff_reach_the_log_and_the_reports_from_a_menu(action):
    menus = ET.parse(ADDON / 'views' / 'menus.xml').getroot().findall(f"menuitem[@action='{action}']")
    assert menus and all('group_ruvo_staff' in groups for menu in menus for groups in menu_groups(menu.get('id')))


def test_ruvo_managers_enter_the_app_secret_and_only_managers_refund(registry):
    # the stand-in keeps the attributes it does not enforce in ``extra``
    assert registry['api.config']._fields['secret'].extra['groups'] == 'ruvo_api.group_ruvo_manager'
    with open(ADDON / 'security' / 'ir.model.access.csv', newline='', encoding='utf-8') as handle:
        refunds = {rule['group_id:id']: rule for rule in csv.DictReader(handle)
                   if rule['model_id:id'] == 'model_sale_refund_order'}
    assert (refunds['group_ruvo_staff']['perm_read'], refunds['group_ruvo_staff']['perm_create']) == ('1', '0')
    assert refunds['group_ruvo_manager']['perm_create'] == '1'


def test_the_app_secret_is_shown_as_a_password():
    form = next(view for path in VIEW_FILES for view in records(path, 'ir.ui.view')
                if view.get('id') == 'api_config_view_form')
    secret = form.find(".//field[@name='secret']")
    assert secret.get('password') == 'True'


def test_every_model_has_access_rules_for_the_two_groups_only(registry):
    with open(ADDON / 'security' / 'ir.model.access.csv', newline='', encoding='utf-8') as handle:
        rules = list(csv.DictReader(handle))
    # the models the addon declares, not its mixins nor the models it only extends
    addon_models = {name for name in registry if registry[name]._module == 'ruvo_api' and not registry[name]._abstract
                    and name not in registry[name]._inherit}
    assert addon_models
    by_group: dict[str, set[str]] = {group: set() for group in GROUPS}
    for rule in rules:
        assert rule['group_id:id'] in GROUPS, f'{rule["id"]}: access for {rule["group_id:id"]}'
        model = next((m for m in addon_models if f"model_{m.replace('.', '_')}" == rule['model_id:id']), None)
        assert model, f'{rule["id"]}: no model {rule["model_id:id"]}'
        by_group[rule['group_id:id']].add(model)
        if rule['group_id:id'] == 'group_ruvo_manager':
            # a report is read from an SQL view: read only
            perms = ['1'] * 4 if registry[model]._auto else ['1', '0', '0', '0']
            assert [rule[f'perm_{p}'] for p in ('read', 'write', 'create', 'unlink')] == perms
    assert by_group['group_ruvo_manager'] == addon_models
    # Staff run the shop, not the credentials and agent accounts.
    assert {'api.config', 'account.config'}.isdisjoint(by_group['group_ruvo_staff'])
    security = ET.parse(ADDON / 'security' / 'ruvo_security.xml').getroot()
    assert {record.get('id') for record in security.findall("record[@model='res.groups']")} == GROUPS


@pytest.mark.parametrize('fragment', ['DESCRIPTION', 'INSTALL', 'CONFIGURE', 'USAGE'])
def test_the_addons_readme_gathers_its_fragments(fragment):
    """README.rst (what pylint-odoo and Odoo's Apps read) says what the OCA fragments under readme/ say."""
    text = (ADDON / 'readme' / f'{fragment}.rst').read_text(encoding='utf-8').strip()
    assert text in (ADDON / 'README.rst').read_text(encoding='utf-8')


def test_grouped_orders_add_up_only_what_was_paid(env, make_order):
    for state, is_paid, price in [('done', True, 18.5), ('fail', True, 30.0), ('draft', False, 9.9), ('draft', False, 5)]:
        make_order(state=state, is_paid=is_paid, lines=[{'unit_price': price, 'quantity': 2}])
    with env() as e:
        groups = e['sale.order'].read_group([], ['paid_amount'], ['state'])
    assert {group['state']: group['paid_amount'] for group in groups} == {'done': 37.0, 'fail': 60.0, 'draft': 0.0}
