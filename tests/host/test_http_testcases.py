"""Odoo-style test cases run by pytest: ``TransactionCase`` and ``HttpCase`` on the configured database."""
import pytest

import odoo
from odoo.tests.common import HttpCase, TransactionCase
from odoo.tools import config

from tests.host.probe_stack import FIXTURE_ADDONS
from tests.support.database import chosen_kind, throwaway_database


@pytest.fixture(scope='module', autouse=True)
def configured_database(tmp_path_factory):
    """Points the configuration at a fresh database with ``web_probe`` installed."""
    with throwaway_database(chosen_kind(), tmp_path_factory.mktemp('cases')) as db_url, \
            pytest.MonkeyPatch.context() as patch:
        for key, value in {'db_url': db_url, 'init': 'web_probe', 'addons_path': str(FIXTURE_ADDONS),
                           'server_wide_modules': 'base'}.items():
            patch.setitem(config, key, value)
        registry = odoo.registry()
        yield registry
        registry.close()


class TestItemsInATransaction(TransactionCase):
    def test_the_environment_sees_its_own_writes(self):
        self.env['web.probe.item'].create({'name': 'written in a test'})
        assert self.env['web.probe.item'].search_count([('name', '=', 'written in a test')]) == 1


class TestItemsOverHttp(HttpCase):
    def test_requests_see_and_change_what_the_test_arranged(self):
        item = self.env['web.probe.item'].create({'name': 'arranged'})
        assert self.url_open('/probe/advance', data={'item_id': item.id}).text == 'changed'
        self.env.invalidate_all()
        assert item.state == 'done'

    def test_url_open_without_data_gets(self):
        answer = self.url_open('/web_probe/static/hello.txt')
        assert answer.url.startswith(self.base_url()) and answer.text == 'probe static file\n'


def test_the_test_cases_left_nothing_behind(configured_database):
    with configured_database.cursor() as cr:
        items = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})['web.probe.item']
        assert items.search_count([('name', 'in', ['written in a test', 'arranged'])]) == 0
