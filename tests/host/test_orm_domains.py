"""Searching: domains, order, offset, limit and counts."""
import datetime as dt

import pytest

from odoo import Command


@pytest.fixture
def partners(orm_env):
    chile, peru = orm_env['test.country'].create([{'name': 'Chile', 'code': 'CL'}, {'name': 'Peru', 'code': 'PE'}])
    red, blue = orm_env['test.tag'].create([{'name': 'red'}, {'name': 'blue'}])
    model = orm_env['test.partner']
    ann = model.create({'name': 'Ann', 'email': 'ann@example.com', 'age': 30, 'country_id': chile.id,
                        'is_company': False, 'birthday': '1990-01-01', 'tag_ids': [Command.link(red.id)]})
    model.create([
        {'name': 'Bob', 'email': '', 'age': 17, 'country_id': peru.id, 'is_company': True,
         'tag_ids': [Command.set([red.id, blue.id])], 'parent_id': ann.id},
        {'name': 'cy', 'age': 45, 'last_seen': dt.datetime(2024, 1, 2, 3, 4, 5)},
    ])
    return model


@pytest.mark.parametrize(('domain', 'expected'), [
    ([], ['Ann', 'Bob', 'cy']),
    ([('name', '=', 'Ann')], ['Ann']),
    ([('name', '!=', 'Ann')], ['Bob', 'cy']),
    ([('name', 'in', ['Ann', 'cy'])], ['Ann', 'cy']),
    ([('name', 'not in', ['Ann'])], ['Bob', 'cy']),
    ([('age', '<', 30)], ['Bob']),
    ([('age', '<=', 30)], ['Ann', 'Bob']),
    ([('age', '>', 30)], ['cy']),
    ([('age', '>=', 30)], ['Ann', 'cy']),
    ([('name', 'like', 'n')], ['Ann']),
    ([('name', 'like', 'C')], []),
    ([('name', 'ilike', 'C')], ['cy']),
    ([('name', '=like', 'A%')], ['Ann']),
    ([('name', '=ilike', 'a%')], ['Ann']),
    ([('name', 'not like', 'n')], ['Bob', 'cy']),
    ([('name', 'not ilike', 'Y')], ['Ann', 'Bob']),
    ([('email', '=', False)], ['Bob', 'cy']),
    ([('email', '!=', False)], ['Ann']),
    ([('email', '!=', 'ann@example.com')], ['Bob', 'cy']),
    ([('email', 'not ilike', 'example')], ['Bob', 'cy']),
    ([('email', 'in', [False, 'ann@example.com'])], ['Ann', 'cy']),
    ([('country_id', '=', False)], ['cy']),
    ([('is_company', '=', False)], ['Ann', 'cy']),
    ([('is_company', '=', True)], ['Bob']),
    ([('birthday', '=', '1990-01-01')], ['Ann']),
    ([('birthday', '<', dt.date(2000, 1, 1))], ['Ann']),
    ([('last_seen', '>=', '2024-01-02')], ['cy']),
    ([('country_id.code', '=', 'PE')], ['Bob']),
    ([('parent_id.country_id.name', '=', 'Chile')], ['Bob']),
    ([('country_id', 'ilike', 'chi')], ['Ann']),
    ([('tag_ids.name', '=', 'blue')], ['Bob']),
    ([('tag_ids', '=', False)], ['cy']),
    ([('tag_ids', '!=', False)], ['Ann', 'Bob']),
    ([('child_ids', '!=', False)], ['Ann']),
    ([('child_ids.name', '=', 'Bob')], ['Ann']),
    ([('age', '>', 10), ('age', '<', 40)], ['Ann', 'Bob']),
    (['|', ('name', '=', 'Ann'), ('age', '>', 40)], ['Ann', 'cy']),
    (['!', ('name', '=', 'Ann')], ['Bob', 'cy']),
    (['&', '|', ('name', '=', 'Ann'), ('name', '=', 'Bob'), ('age', '<', 20)], ['Bob']),
    ([('email', '=?', False)], ['Ann', 'Bob', 'cy']),
    ([(1, '=', 1)], ['Ann', 'Bob', 'cy']),
    ([(0, '=', 1)], []),
])
def test_domain_selects_the_records_it_describes(partners, domain, expected):
    assert partners.search(domain).mapped('name') == expected


@pytest.mark.parametrize(('first', 'second', 'expected'), [
    ([('name', '=', 'Ann')], [('name', '=', 'Bob')], (['Ann'], ['Bob'])),
    ([('name', 'in', ['Ann'])], [('name', 'in', ['Bob', 'cy'])], (['Ann'], ['Bob', 'cy'])),
    ([('name', 'not in', ['Ann'])], [('name', 'not in', ['Ann', 'Bob', 'cy'])], (['Bob', 'cy'], [])),
    ([('age', '<', 20)], [('age', '<', 40)], (['Bob'], ['Ann', 'Bob'])),
    ([('name', 'ilike', 'N')], [('name', 'ilike', 'Y')], (['Ann'], ['cy'])),
    ([('email', 'not like', 'ann')], [('email', 'not like', 'zzz')], (['Bob', 'cy'], ['Ann', 'Bob', 'cy'])),
    (['|', ('age', '>', 40), ('name', '=', 'Bob')], ['|', ('age', '>', 99), ('name', '=', 'Ann')], (['Bob', 'cy'], ['Ann'])),
    ([('birthday', '<', '2000-01-01')], [('birthday', '<', '1980-01-01')], (['Ann'], [])),
    ([('is_company', '=', True)], [('is_company', '=', False)], (['Bob'], ['Ann', 'cy'])),
])
@pytest.mark.parametrize('select', ['search', 'search_read'])
def test_domains_of_one_shape_each_select_with_their_own_values(partners, first, second, expected, select):
    def names(domain):
        if select == 'search':
            return partners.search(domain).mapped('name')
        return [row['name'] for row in partners.search_read(domain, ['name'])]

    found = tuple(names(domain) for domain in (first, second))
    assert found == expected
    assert names(first) == expected[0]


def test_domain_on_records_and_ids_of_links(partners, orm_env):
    red = orm_env['test.tag'].search([('name', '=', 'red')])
    chile = orm_env['test.country'].search([('code', '=', 'CL')])
    assert partners.search([('tag_ids', 'in', red.ids)]).mapped('name') == ['Ann', 'Bob']
    assert partners.search([('tag_ids', 'not in', red.ids)]).mapped('name') == ['cy']
    assert partners.search([('country_id', '=', chile)]).mapped('name') == ['Ann']
    assert partners.search([('country_id', 'in', chile.ids)]).mapped('name') == ['Ann']
    assert partners.search([('country_id', 'not in', chile.ids)]).mapped('name') == ['Bob', 'cy']


@pytest.mark.parametrize('domain', [
    [('colour', '=', 'red')],
    [('name', 'resembles', 'x')],
    [('name', '=')],
    [('display_name', '=', 'Ann')],
    [('name.size', '=', 1)],
    ['|', ('name', '=', 'Ann')],
    ["name = 'x'"],
])
def test_an_invalid_domain_is_refused(partners, domain):
    with pytest.raises(ValueError):
        partners.search(domain)


def test_a_value_that_looks_like_sql_is_only_a_value(partners):
    assert not partners.search([('name', '=', "Ann' OR 1=1 --")])


@pytest.mark.parametrize(('kwargs', 'expected'), [
    ({'order': 'age desc'}, ['cy', 'Ann', 'Bob']),
    ({'order': 'email, name desc'}, ['Bob', 'Ann', 'cy']),
    ({'order': 'age', 'offset': 1, 'limit': 1}, ['Ann']),
    ({'limit': 2}, ['Ann', 'Bob']),
])
def test_order_offset_and_limit(partners, kwargs, expected):
    assert partners.search([], **kwargs).mapped('name') == expected


@pytest.mark.parametrize('order', ['age; DROP TABLE test_partner', 'colour', 'age sideways', 'display_name'])
def test_an_invalid_order_is_refused(partners, order):
    with pytest.raises(ValueError):
        partners.search([], order=order)


def test_search_count_counts_matches(partners):
    assert partners.search_count([('age', '>', 20)]) == 2
    assert partners.search([('age', '>', 20)], count=True) == 2
    assert partners.search_count([], limit=2) == 2


def test_archived_records_are_left_out_unless_asked(orm_env):
    tags = orm_env['test.tag'].create([{'name': 'on'}, {'name': 'off', 'active': False}])
    assert orm_env['test.tag'].search([('id', 'in', tags.ids)]).mapped('name') == ['on']
    assert orm_env['test.tag'].search([('id', 'in', tags.ids), ('active', '=', False)]).mapped('name') == ['off']
    everything = orm_env['test.tag'].with_context(active_test=False).search([('id', 'in', tags.ids)])
    assert everything == tags


def test_search_read_and_name_search(partners):
    assert partners.search_read([('name', '=', 'Ann')], ['age']) == [{'id': partners.search([('name', '=', 'Ann')]).id, 'age': 30}]
    assert [name for _id, name in partners.name_search('b')] == ['Bob']
