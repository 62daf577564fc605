"""The whole road of an order on the stand-in, as ``tests/odoo16`` drives it on a real Odoo 16."""
from tests.support.road import Road


class StandInRecords:
    """Records arranged and read through the stand-in's environment."""

    def __init__(self, env):
        self.env = env

    def create(self, model, values):
        with self.env() as e:
            return e[model].create(values).id

    def read(self, model, record_id, fields):
        with self.env() as e:
            return e[model].browse(record_id).read(fields)[0]

    def search_read(self, model, domain, fields):
        with self.env() as e:
            return e[model].search_read(domain, fields)

    def set_param(self, key, value):
        with self.env() as e:
            e['ir.config_parameter'].set_param(key, value)


def test_the_whole_road_of_an_order(server, env, sims):
    road = Road(server.url, StandInRecords(env), sims)
    road.drive()
