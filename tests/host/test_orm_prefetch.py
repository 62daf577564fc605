"""Reads follow the prefetch set: listing records and their links costs a fixed number of statements."""
from tests.host.orm_data import make_orders


def _listing_cost(env, batch):
    """Statements to list a batch of orders with their fields, links and the links' links."""
    env.invalidate_all()
    before = env.cr.sql_count
    rows = [
        (order.name, order.state, order.amount, order.partner_id.name, order.partner_id.country_id.name,
         order.line_ids.mapped('product'), order.tag_ids.mapped('name'))
        for order in env['test.order'].search([('name', '=like', f'{batch}/%')])
    ]
    return env.cr.sql_count - before, rows


def test_listing_costs_the_same_statements_for_ten_and_a_thousand_records(orm_env):
    make_orders(orm_env, 10, 'small')
    make_orders(orm_env, 1000, 'large')
    small_cost, small_rows = _listing_cost(orm_env, 'small')
    large_cost, large_rows = _listing_cost(orm_env, 'large')
    assert (len(small_rows), len(large_rows)) == (10, 1000)
    assert small_cost == large_cost <= 8
    assert large_rows[0][2:5] == (3.0, 'large partner 999', 'large country 0')


def test_a_field_is_read_for_the_whole_search_result_in_one_statement(orm_env):
    make_orders(orm_env, 20, 'one')
    orm_env.invalidate_all()
    partners = orm_env['test.partner'].search([('name', '=like', 'one %')])
    before = orm_env.cr.sql_count
    assert len({partner.name for partner in partners}) == 20
    assert orm_env.cr.sql_count - before == 1


def test_the_records_of_a_one2many_come_with_their_columns(orm_env):
    make_orders(orm_env, 20, 'lines')
    orm_env.invalidate_all()
    orders = orm_env['test.order'].search([('name', '=like', 'lines/%')])
    before = orm_env.cr.sql_count
    lines = orders.mapped('line_ids')
    assert (lines.mapped('product'), orm_env.cr.sql_count - before) == ([f'p{i}' for i in reversed(range(20))], 1)
    assert sum(lines.mapped('subtotal')) == 60.0 and orders.mapped('amount') == [3.0] * 20


def test_search_read_fetches_more_than_a_prefetch_batch_in_one_statement(orm_env):
    make_orders(orm_env, 1200, 'many')
    orm_env.invalidate_all()
    before = orm_env.cr.sql_count
    rows = orm_env['test.partner'].search_read([('name', '=like', 'many %')], ['name', 'country_id'], load=None)
    assert (len(rows), orm_env.cr.sql_count - before) == (1200, 1)
    assert len({row['name'] for row in rows}) == 1200 and all(isinstance(row['country_id'], int) for row in rows)


def test_records_browsed_one_by_one_are_read_one_by_one(orm_env):
    make_orders(orm_env, 3, 'apart')
    ids = orm_env['test.partner'].search([('name', '=like', 'apart %')]).ids
    orm_env.invalidate_all()
    before = orm_env.cr.sql_count
    for record_id in ids:
        orm_env['test.partner'].browse(record_id).name
    assert orm_env.cr.sql_count - before == 3
