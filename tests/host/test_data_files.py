"""An addon's data files: XML records and functions, CSV rows, external ids, reloading."""
import pytest

from odoo.modules.loading import install_addons, safe_eval

from tests.host.probe_stack import Probe, probe_registry


@pytest.fixture(scope='module')
def probe_db(tmp_path_factory):
    with probe_registry(tmp_path_factory.mktemp('data')) as registry:
        yield Probe(registry, url='')


def items(probe_db, name):
    with probe_db.env() as env:
        return [(r.moves, r.state, r.parent_id.name) for r in env['web.probe.item'].search([('name', '=', name)])]


@pytest.mark.parametrize('name, expected', [
    ('Parent', [(3, 'draft', False)]),
    ('Child', [(0, 'draft', 'Parent')]),
    ('Kept', [(6, 'draft', False)]),
    ('From function', [(0, 'draft', False)]),
    ('From CSV', [(7, 'done', 'Parent')]),
    ('Demo', []),
])
def test_records_come_from_xml_csv_and_functions(probe_db, name, expected):
    assert items(probe_db, name) == expected


def test_field_texts_are_typed_and_ids_resolve(probe_db):
    with probe_db.env() as env:
        parent = env.ref('web_probe.item_parent')
        assert (parent.ratio, parent.flag) == (0.5, True)
        assert env.ref('web_probe.item_from_csv').parent_id == parent


def test_reloading_updates_records_but_keeps_noupdate_ones_and_adds_nothing(probe_db):
    with probe_db.env() as env:
        env.ref('web_probe.item_parent').moves = 50
        env.ref('web_probe.item_kept').moves = 99
        before = env['web.probe.item'].search_count([])
    install_addons(probe_db.registry, ['web_probe'])
    with probe_db.env() as env:
        assert env['web.probe.item'].search_count([]) == before
        assert (env.ref('web_probe.item_parent').moves, env.ref('web_probe.item_kept').moves) == (3, 99)


def test_demo_files_load_on_request(probe_db):
    install_addons(probe_db.registry, ['web_probe'], demo=True)
    assert items(probe_db, 'Demo') == [(0, 'draft', False)]


@pytest.mark.parametrize('expression', [
    "().__class__.__bases__",
    "__import__('os')",
    "open('/etc/passwd')",
])
def test_eval_expressions_cannot_reach_outside(expression):
    with pytest.raises((ValueError, NameError)):
        safe_eval(expression, {})
