"""x2many writes (command tuples and ``Command``) and what deleting a record does to its links."""
import pytest
import sqlalchemy as sa

from odoo import Command


@pytest.fixture
def tags(orm_env):
    return orm_env['test.tag'].create([{'name': name} for name in ('a', 'b', 'c')])


@pytest.fixture
def partner(orm_env, tags):
    return orm_env['test.partner'].create({'name': 'Ann', 'tag_ids': [(6, 0, tags[:2].ids)]})


@pytest.mark.parametrize(('commands', 'expected'), [
    (lambda t: [(6, 0, t[1:].ids)], ['b', 'c']),
    (lambda t: [Command.set(t[2:].ids)], ['c']),
    (lambda t: [(4, t[2].id)], ['a', 'b', 'c']),
    (lambda t: [Command.link(t[0].id)], ['a', 'b']),
    (lambda t: [(3, t[0].id)], ['b']),
    (lambda t: [Command.unlink(t[1].id)], ['a']),
    (lambda t: [(5,)], []),
    (lambda t: [Command.clear(), Command.link(t[2].id)], ['c']),
    (lambda t: [(0, 0, {'name': 'new'})], ['a', 'b', 'new']),
    (lambda t: [Command.create({'name': 'new'})], ['a', 'b', 'new']),
    (lambda t: [(1, t[0].id, {'name': 'A'})], ['A', 'b']),
    (lambda t: [Command.update(t[0].id, {'name': 'A'})], ['A', 'b']),
    (lambda t: [(2, t[0].id)], ['b']),
    (lambda t: [Command.delete(t[1].id)], ['a']),
    (lambda t: t[2:], ['c']),
    (lambda t: t[1:].ids, ['b', 'c']),
])
def test_many2many_commands(orm_env, tags, partner, commands, expected):
    partner.write({'tag_ids': commands(tags)})
    assert partner.tag_ids.mapped('name') == expected
    orm_env.invalidate_all()
    assert partner.tag_ids.mapped('name') == expected


def test_unlinking_from_a_many2many_keeps_the_record(orm_env, tags, partner):
    partner.write({'tag_ids': [Command.unlink(tags[0].id)]})
    assert tags[0].exists()


@pytest.fixture
def order(orm_env):
    customer = orm_env['test.partner'].create({'name': 'Ann'})
    return orm_env['test.order'].create({'name': 'O1', 'partner_id': customer.id, 'line_ids': [
        Command.create({'product': 'tea'}), Command.create({'product': 'cake'})]})


@pytest.mark.parametrize(('commands', 'expected', 'lines_left'), [
    (lambda o, lines: [Command.create({'product': 'jam'})], ['tea', 'cake', 'jam'], 3),
    (lambda o, lines: [Command.update(lines[0].id, {'product': 'coffee'})], ['coffee', 'cake'], 2),
    (lambda o, lines: [Command.delete(lines[0].id)], ['cake'], 1),
    # a line cannot live without its order (ondelete cascade): unlinking deletes it
    (lambda o, lines: [Command.unlink(lines[0].id)], ['cake'], 1),
    (lambda o, lines: [Command.clear()], [], 0),
    (lambda o, lines: [Command.set(lines[1:].ids)], ['cake'], 1),
])
def test_one2many_commands(orm_env, order, commands, expected, lines_left):
    order.write({'line_ids': commands(order, order.line_ids)})
    assert order.line_ids.mapped('product') == expected
    orm_env.invalidate_all()
    assert order.line_ids.mapped('product') == expected
    assert orm_env['test.order.line'].search_count([]) == lines_left


def test_unlinking_a_child_that_may_live_alone_clears_its_link(orm_env):
    parent = orm_env['test.partner'].create({'name': 'Acme', 'child_ids': [Command.create({'name': 'Bob'})]})
    child = parent.child_ids
    parent.write({'child_ids': [Command.unlink(child.id)]})
    assert child.exists() and not child.parent_id and not parent.child_ids


def test_a_new_line_appears_in_its_owners_one2many(orm_env, order):
    assert len(order.line_ids) == 2
    orm_env['test.order.line'].create({'order_id': order.id, 'product': 'jam'})
    assert order.line_ids.mapped('product') == ['tea', 'cake', 'jam']


def test_deleting_a_record_cascades_or_clears_the_links_to_it(orm_env, order):
    child = orm_env['test.partner'].create({'name': 'Kid', 'parent_id': order.partner_id.id})
    lines = order.line_ids
    order.partner_id.unlink()
    assert not order.exists() and not lines.exists()
    assert child.exists() and not child.parent_id


def test_deleting_a_record_removes_its_many2many_rows(orm_env, tags, partner):
    tags[0].unlink()
    assert partner.tag_ids == tags[1:2]
    relation = orm_env.registry.tables['test_partner_test_tag_rel']
    rows = orm_env.cr.execute(sa.select(relation.c.test_tag_id).where(relation.c.test_partner_id == partner.id))
    assert [row[0] for row in rows] == [tags[1].id]


def test_create_with_many_lines_inserts_them_in_one_statement(orm_env):
    customer = orm_env['test.partner'].create({'name': 'Ann'})
    before = orm_env.cr.sql_count
    orm_env['test.order'].create({'name': 'O2', 'partner_id': customer.id,
                                  'line_ids': [Command.create({'product': str(i)}) for i in range(50)]})
    assert orm_env.cr.sql_count - before == 2
