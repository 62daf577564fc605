"""Writes of many records reach the database as few statements as in Odoo 16: a create
of many inserts in batches of 100 rows, a write on many is one UPDATE."""
import contextlib

import pytest
import sqlalchemy as sa


@contextlib.contextmanager
def statements_sent(cr):
    """The statements the database receives while the block runs (what the driver sends)."""
    sent = []

    def record(conn, cursor, statement, parameters, context, executemany):
        sent.append(statement.split(None, 1)[0].upper())

    sa.event.listen(cr.connection, 'before_cursor_execute', record)
    try:
        yield sent
    finally:
        sa.event.remove(cr.connection, 'before_cursor_execute', record)


@pytest.mark.parametrize(('count', 'inserts'), [(1, 1), (100, 1), (101, 2), (250, 3)])
def test_a_create_of_many_inserts_one_statement_per_hundred_records(orm_env, count, inserts):
    vals_list = [{'name': f'tag {n}', 'active': n % 3 != 0} for n in range(count)]
    with statements_sent(orm_env.cr) as sent:
        tags = orm_env['test.tag'].create(vals_list)
    assert sent.count('INSERT') == inserts
    tags.invalidate_recordset()
    assert [(tag.name, tag.active) for tag in tags] == [(vals['name'], vals['active']) for vals in vals_list]
    assert tags.ids == sorted(tags.ids)


def test_a_create_of_many_keeps_each_records_own_values_defaults_and_links(orm_env):
    customer = orm_env['test.partner'].create({'name': 'Ann'})
    orders = orm_env['test.order'].create([{'name': name, 'partner_id': customer.id} for name in ('O1', 'O2')])
    lines = orm_env['test.order.line'].create([
        {'order_id': orders[n % 2].id, 'product': f'p{n}', **({'quantity': n} if n % 3 else {})} for n in range(150)])
    orders.invalidate_model()
    assert [(line.order_id.name, line.quantity) for line in lines[:4]] == [('O1', 1), ('O2', 1), ('O1', 2), ('O2', 1)]
    assert orders[1].line_ids == lines.filtered(lambda line: line.order_id == orders[1]) and len(orders[1].line_ids) == 75


def test_a_write_on_many_records_is_one_update(orm_env):
    tags = orm_env['test.tag'].create([{'name': f'tag {n}'} for n in range(250)])
    with statements_sent(orm_env.cr) as sent:
        tags.write({'active': False})
    assert sent == ['UPDATE']
    tags.invalidate_recordset()
    assert set(tags.mapped('active')) == {False}
