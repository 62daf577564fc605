"""The whole road of an order on a real Odoo 16, with the stand-in suite's checks (records
arranged through Odoo's ``/jsonrpc``), and every reply compared with the stand-in's."""
from tests.support.road import Road, comparable
from tests.test_road import StandInRecords


class OdooRecords:
    """Records arranged and read as the administrator, through ``/jsonrpc``."""

    def __init__(self, odoo):
        self.odoo = odoo

    def create(self, model, values):
        return self.odoo.call(model, 'create', values)

    def read(self, model, record_id, fields):
        return self.odoo.call(model, 'read', [record_id], fields)[0]

    def search_read(self, model, domain, fields):
        return self.odoo.call(model, 'search_read', domain, fields)

    def set_param(self, key, value):
        self.odoo.call('ir.config_parameter', 'set_param', key, value)


def test_installing_the_module_changed_none_of_odoos_packages(odoo16):
    assert odoo16['packages']['before'] == odoo16['packages']['after']


def test_the_addon_is_declared_incompatible_with_the_sales_app(odoo):
    [addon] = odoo.call('ir.module.module', 'search_read', [('name', '=', 'ruvo_api')], ['state', 'exclusion_ids'])
    exclusions = odoo.call('ir.module.module.exclusion', 'read', addon['exclusion_ids'], ['name'])
    assert (addon['state'], [exclusion['name'] for exclusion in exclusions]) == ('installed', ['sale'])


def test_the_whole_road_of_an_order_answers_as_on_the_stand_in(odoo, world, server, env):
    on_stand_in = Road(server.url, StandInRecords(env), world.sims)
    on_stand_in.drive()
    world.sims.reset()
    odoo.fill_wxapi(world)
    road = Road(odoo.url, OdooRecords(odoo), world.sims)
    road.drive()
    print(f'\nOdoo 16: ruvo_api installed in {odoo.install_seconds:.1f} s; the road drove {road.requests} requests, '
          f'{len(road.replies)} replies compared with the stand-in\'s')
    assert comparable(road.replies) == comparable(on_stand_in.replies)
