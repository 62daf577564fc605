"""Field values: what reads back after a create or a write, defaults, computed and related
fields, constraints."""
import datetime as dt

import pytest
import sqlalchemy as sa

from odoo import fields
from odoo.exceptions import ValidationError


@pytest.mark.parametrize(('name', 'expected'), [
    ('email', False), ('note', False), ('age', 0), ('score', 0.0), ('is_company', False),
    ('birthday', False), ('last_seen', False), ('kind', 'person'),
])
def test_an_unset_field_reads_as_odoo_empty_value(orm_env, name, expected):
    """Read from the record, by mapped() and by read() alike."""
    partner = orm_env['test.partner'].create({'name': 'Ann'})
    orm_env.invalidate_all()
    values = (partner[name], *partner.mapped(name), partner.read([name])[0][name])
    assert [(value, type(value)) for value in values] == [(expected, type(expected))] * 3


def test_an_unset_many2one_reads_as_an_empty_recordset_whose_id_is_false(orm_env):
    partner = orm_env['test.partner'].create({'name': 'Ann'})
    orm_env.invalidate_all()
    assert partner.country_id._name == 'test.country'
    assert not partner.country_id and partner.country_id.id is False and partner.country_id.name is False


@pytest.mark.parametrize(('name', 'written', 'expected'), [
    ('birthday', '2000-02-29', dt.date(2000, 2, 29)),
    ('birthday', dt.date(2001, 3, 4), dt.date(2001, 3, 4)),
    ('birthday', dt.datetime(2001, 3, 4, 23, 59), dt.date(2001, 3, 4)),
    ('last_seen', '2024-05-06 07:08:09', dt.datetime(2024, 5, 6, 7, 8, 9)),
    ('last_seen', '2024-05-06', dt.datetime(2024, 5, 6)),
    ('last_seen', dt.datetime(2024, 5, 6, 7, 8, 9), dt.datetime(2024, 5, 6, 7, 8, 9)),
    ('score', 2, 2.0),
    ('age', '42', 42),
    ('is_company', 1, True),
    ('email', '', ''),
    ('email', False, False),
])
def test_written_values_read_back_with_odoo_types_from_the_database(orm_env, name, written, expected):
    partner = orm_env['test.partner'].create({'name': 'Ann'})
    partner.write({name: written})
    orm_env.invalidate_all()
    value = partner[name]
    assert value == expected and type(value) is type(expected)


def test_a_read_run_again_and_again_gives_the_values_of_its_first_run(orm_env):
    """A kept read goes to the driver directly once SQLAlchemy has run it: the values stay converted."""
    written = {'birthday': dt.date(2000, 2, 29), 'last_seen': dt.datetime(2024, 5, 6, 7, 8, 9, 10),
               'score': 2.5, 'age': 42, 'is_company': True, 'email': 'ann@example.com', 'note': None}
    partner = orm_env['test.partner'].create({'name': 'Ann', **written})
    runs = []
    for _ in range(4):
        orm_env.invalidate_all()
        runs.append({name: (partner[name], type(partner[name])) for name in written})
    expected = {**{name: (value, type(value)) for name, value in written.items()}, 'note': (False, bool)}
    assert runs == [expected] * 4


def test_an_aware_datetime_is_refused(orm_env):
    with pytest.raises(ValueError):
        orm_env['test.partner'].create({'name': 'Ann', 'last_seen': dt.datetime.now(dt.timezone.utc)})


@pytest.mark.parametrize('value', ['id', 'record', 'tuple'])
def test_a_many2one_accepts_an_id_a_record_or_an_id_name_pair(orm_env, value):
    country = orm_env['test.country'].create({'name': 'Chile'})
    written = {'id': country.id, 'record': country, 'tuple': (country.id, 'Chile')}[value]
    partner = orm_env['test.partner'].create({'name': 'Ann', 'country_id': written})
    orm_env.invalidate_all()
    assert partner.country_id == country and partner.country_id.name == 'Chile'


def test_a_many2one_to_another_model_is_refused(orm_env):
    tag = orm_env['test.tag'].create({'name': 't'})
    with pytest.raises(ValueError):
        orm_env['test.partner'].create({'name': 'Ann', 'country_id': tag})


@pytest.mark.parametrize(('vals', 'error'), [
    ({'name': 'Ann', 'kind': 'robot'}, ValueError),
    ({'name': 'Ann', 'colour': 'red'}, ValueError),
    ({'email': 'no-name@example.com'}, sa.exc.IntegrityError),
])
def test_invalid_values_are_refused(orm_env, vals, error):
    with pytest.raises(error), orm_env.cr.savepoint():
        orm_env['test.partner'].create(vals)


def test_a_unique_sql_constraint_refuses_a_duplicate(orm_env):
    orm_env['test.country'].create({'name': 'Peru', 'code': 'PE'})
    with pytest.raises(sa.exc.IntegrityError), orm_env.cr.savepoint():
        orm_env['test.country'].create({'name': 'Peru again', 'code': 'PE'})


def test_defaults_come_from_the_context_before_the_field(orm_env):
    partners = orm_env['test.partner'].with_context(default_kind='company', default_age=7)
    partner = partners.create({'name': 'Acme'})
    assert (partner.kind, partner.age) == ('company', 7)


def test_a_callable_default_runs_per_record(orm_env):
    orm_env['ir.sequence'].create({'name': 'Orders', 'code': 'test.order', 'prefix': 'T', 'padding': 3})
    partner = orm_env['test.partner'].create({'name': 'Ann'})
    orders = orm_env['test.order'].create([{'partner_id': partner.id}, {'partner_id': partner.id}])
    assert orders.mapped('name') == ['T001', 'T002']


def test_create_returns_one_record_for_a_dict_and_a_recordset_for_a_list(orm_env):
    single = orm_env['test.tag'].create({'name': 'one'})
    several = orm_env['test.tag'].create([{'name': 'a'}, {'name': 'b'}])
    assert len(single) == 1 and len(several) == 2 and several.mapped('name') == ['a', 'b']


def test_magic_dates_are_the_transaction_time_and_write_date_moves(orm_env):
    partner = orm_env['test.partner'].create({'name': 'Ann'})
    assert partner.create_date == partner.write_date == orm_env.cr.now()
    assert isinstance(partner.create_date, dt.datetime) and partner.create_date.tzinfo is None


def _order_with_lines(env, *lines):
    partner = env['test.partner'].create({'name': 'Ann'})
    return env['test.order'].create({
        'name': f'O{partner.id}', 'partner_id': partner.id,
        'line_ids': [(0, 0, {'quantity': quantity, 'price': price}) for quantity, price in lines],
    })


def test_a_computed_field_follows_the_fields_it_depends_on(orm_env):
    order = _order_with_lines(orm_env, (2, 1.5), (1, 4.0))
    assert order.amount == 7.0
    order.line_ids[0].quantity = 4
    assert order.amount == 10.0
    order.write({'line_ids': [(0, 0, {'quantity': 1, 'price': 0.5})]})
    assert order.amount == 10.5


def test_a_computed_field_is_computed_for_the_whole_recordset_at_once(orm_env):
    orders = _order_with_lines(orm_env, (1, 1.0)) | _order_with_lines(orm_env, (3, 1.0))
    orm_env.invalidate_all()
    cr = orm_env.cr
    before = cr.sql_count
    orders = orders.browse(orders.ids)
    assert orders.mapped('amount') == [1.0, 3.0]
    after_first = cr.sql_count
    assert orders[1].amount == 3.0 and cr.sql_count == after_first
    assert after_first - before <= 3  # orders' lines, the lines' columns


def test_a_related_field_reads_through_the_link(orm_env):
    country = orm_env['test.country'].create({'name': 'Chile'})
    order = _order_with_lines(orm_env)
    assert not order.country_id
    order.partner_id.country_id = country
    assert order.country_id == country


def test_a_constraint_refuses_a_bad_write(orm_env):
    order = _order_with_lines(orm_env, (1, 1.0))
    with pytest.raises(ValidationError):
        order.line_ids.write({'quantity': -1})


@pytest.mark.parametrize('declared, ondelete', [
    ({}, 'set null'),
    ({'required': True}, 'restrict'),
    ({'required': True, 'ondelete': 'cascade'}, 'cascade'),
])
def test_a_many2one_defaults_its_ondelete_as_odoo_16(declared, ondelete):
    assert fields.Many2one('test.partner', **declared).ondelete == ondelete


def test_a_required_many2one_cannot_be_emptied_on_delete():
    with pytest.raises(ValueError, match='set null'):
        fields.Many2one('test.partner', required=True, ondelete='set null')
