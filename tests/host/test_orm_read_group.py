"""read_group: groups, counts, aggregates and domains in Odoo 16's shape."""
import datetime as dt

import pytest


@pytest.fixture
def partners(orm_env):
    chile = orm_env['test.country'].create({'name': 'Chile'})
    model = orm_env['test.partner']
    model.create([
        {'name': 'Ann', 'country_id': chile.id, 'age': 30, 'score': 1.5, 'last_seen': dt.datetime(2024, 1, 31, 23, 0)},
        {'name': 'Bob', 'country_id': chile.id, 'age': 20, 'score': 2.0, 'last_seen': dt.datetime(2024, 2, 1, 1, 0),
         'kind': 'company'},
        {'name': 'Cy', 'age': 5},
    ])
    return model, chile


def test_groups_by_a_many2one_with_id_and_name_counts_sums_and_domains(partners):
    model, chile = partners
    groups = model.read_group([('age', '>', 1)], ['age', 'score:max'], ['country_id'])
    assert groups == [
        {'country_id': (chile.id, 'Chile'), 'country_id_count': 2, 'age': 50, 'score': 2.0,
         '__domain': [('country_id', '=', chile.id), ('age', '>', 1)]},
        {'country_id': False, 'country_id_count': 1, 'age': 5, 'score': None,
         '__domain': [('country_id', '=', False), ('age', '>', 1)]},
    ]


def test_a_group_domain_finds_the_records_of_the_group(partners):
    model, _chile = partners
    for group in model.read_group([], ['age'], ['kind']):
        assert model.search_count(group['__domain']) == group['kind_count']


def test_lazy_grouping_uses_the_first_groupby_and_passes_the_rest_on(partners):
    model, _chile = partners
    groups = model.read_group([], ['age'], ['kind', 'country_id'])
    assert [(g['kind'], g['kind_count'], g['__context']) for g in groups] == [
        ('company', 1, {'group_by': ['country_id']}), ('person', 2, {'group_by': ['country_id']})]


def test_eager_grouping_uses_every_groupby(partners):
    model, chile = partners
    groups = model.read_group([], ['n:count(id)', 'oldest:max(age)'], ['kind', 'country_id'], lazy=False,
                              orderby='oldest desc')
    assert [(g['kind'], g['country_id'], g['__count'], g['n'], g['oldest']) for g in groups] == [
        ('person', (chile.id, 'Chile'), 1, 1, 30), ('company', (chile.id, 'Chile'), 1, 1, 20),
        ('person', False, 1, 1, 5)]


@pytest.mark.parametrize(('groupby', 'labels'), [
    ('last_seen', ['January 2024', 'February 2024', False]),
    ('last_seen:day', ['31 Jan 2024', '01 Feb 2024', False]),
    ('last_seen:week', ['W5 2024', False]),
    ('last_seen:quarter', ['Q1 2024', False]),
    ('last_seen:year', ['2024', False]),
])
def test_dates_group_by_period_labels(partners, groupby, labels):
    model, _chile = partners
    groups = model.read_group([], ['age'], [groupby])
    assert [g[groupby] for g in groups] == labels
    assert sum(g['last_seen_count'] for g in groups) == 3
    for group in groups:
        assert model.search_count(group['__domain']) == group['last_seen_count']


def test_no_groupby_gives_one_group_of_everything(partners):
    model, _chile = partners
    assert model.read_group([], ['age'], []) == [{'__count': 3, 'age': 55, '__domain': []}]


@pytest.mark.parametrize(('fields', 'groupby', 'orderby'), [
    (['age'], ['display_name'], False),
    (['age'], ['kind:month'], False),
    (['age:median'], ['kind'], False),
    (['age'], ['kind'], 'kind; DROP TABLE test_partner'),
])
def test_invalid_grouping_is_refused(partners, fields, groupby, orderby):
    model, _chile = partners
    with pytest.raises(ValueError):
        model.read_group([], fields, groupby, orderby=orderby)
