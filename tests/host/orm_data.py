"""Orders of the ORM test addon with two levels of links, for the prefetch tests and bench/host_orm.py."""
from odoo import Command


def make_orders(env, count, batch):
    """``count`` orders named ``<batch>/<n>``, each with a partner (in one of 3 countries), 2 tags and a line."""
    countries = env['test.country'].create([{'name': f'{batch} country {i}'} for i in range(3)])
    tags = env['test.tag'].create([{'name': f'{batch} tag {i}'} for i in range(2)])
    partners = env['test.partner'].create([
        {'name': f'{batch} partner {i}', 'country_id': countries[i % 3].id} for i in range(count)])
    env['test.order'].create([{
        'name': f'{batch}/{i}', 'partner_id': partner.id, 'tag_ids': [Command.set(tags.ids)],
        'line_ids': [Command.create({'product': f'p{i}', 'quantity': 2, 'price': 1.5})],
    } for i, partner in enumerate(partners)])
