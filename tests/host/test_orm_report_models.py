"""Models of ``_auto = False``: their ``init()`` makes an SQL view, which they read like a table."""
import pytest
import sqlalchemy as sa


@pytest.fixture
def orders(orm_env):
    partner = orm_env['test.partner'].create({'name': 'Ann'})
    return orm_env['test.order'].create([
        {'partner_id': partner.id, 'state': 'done',
         'line_ids': [(0, 0, {'quantity': 2, 'price': 1.25}), (0, 0, {'quantity': 1, 'price': 4.0})]},
        {'partner_id': partner.id, 'state': 'done', 'line_ids': [(0, 0, {'quantity': 3, 'price': 0.5})]},
        {'partner_id': partner.id},
    ])


def test_the_view_is_read_like_a_table(orm_env, orders):
    report = orm_env['test.order.report'].search([('line_count', '>', 0)])
    first, second = sorted(orders[:2].ids)
    assert report.read(['order_id', 'line_count', 'amount'], load=None) == [
        {'id': first, 'order_id': first, 'line_count': 2, 'amount': 6.5},
        {'id': second, 'order_id': second, 'line_count': 1, 'amount': 1.5}]


def test_read_group_sums_the_views_rows(orm_env, orders):
    groups = orm_env['test.order.report'].read_group([], ['line_count', 'amount'], ['state'])
    assert [(g['state'], g['state_count'], g['line_count'], g['amount']) for g in groups] == [
        ('done', 2, 3, 8.0), ('draft', 1, 0, 0.0)]


def test_only_stored_models_have_the_create_and_write_dates(orm_registry):
    assert {'create_date', 'write_date'} <= set(orm_registry['test.order']._fields)
    assert not {'create_date', 'write_date'} & set(orm_registry['test.order.report']._fields)


def test_the_schema_holds_a_view_not_a_table_and_a_new_registry_makes_it_again(db_url, open_registry, orm_registry):
    again = open_registry(db_url, 'orm_models')
    try:
        inspector = sa.inspect(again.engine)
        assert 'test_order_report' in inspector.get_view_names()
        assert 'test_order_report' not in inspector.get_table_names()
        with again.cursor() as cr:
            cr.execute('SELECT COUNT(*) FROM test_order_report')
            assert cr.fetchone() == (0,)
    finally:
        again.close()
