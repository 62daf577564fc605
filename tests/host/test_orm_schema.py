"""Tables, indexes and foreign keys come from the model definitions, and grow with them."""
import pytest
import sqlalchemy as sa

from odoo import SUPERUSER_ID, api


def _inspect(registry):
    return sa.inspect(registry.engine)


def test_tables_indexes_and_foreign_keys_follow_the_fields(orm_registry):
    inspector = _inspect(orm_registry)
    assert {'test_partner', 'test_order', 'test_order_line', 'test_partner_test_tag_rel',
            'test_order_tag_rel', 'ir_config_parameter', 'ir_sequence', 'ir_model_data'} <= set(inspector.get_table_names())
    indexes = {index['name']: index for index in inspector.get_indexes('test_partner')}
    assert indexes['test_partner__email_index']['column_names'] == ['email']
    assert any(i['unique'] and i['column_names'] == ['name'] for i in inspector.get_indexes('test_order'))
    keys = {key['constrained_columns'][0]: key for key in inspector.get_foreign_keys('test_order_line')}
    assert keys['order_id']['referred_table'] == 'test_order'
    assert keys['order_id']['options'].get('ondelete', '').upper() == 'CASCADE'
    columns = {column['name']: column for column in inspector.get_columns('test_order_line')}
    assert not columns['order_id']['nullable'] and 'subtotal' not in columns


def test_a_many2many_of_an_abstract_mixin_has_a_table_in_each_model_inheriting_it(orm_registry):
    tables = set(_inspect(orm_registry).get_table_names())
    assert {'test_tag_test_tag_pick_rel', 'test_tag_test_tag_drop_rel'} <= tables
    assert 'test_tag_test_tag_choice_rel' not in tables
    with orm_registry.cursor() as cr:
        env = api.Environment(cr, SUPERUSER_ID, {})
        first, second = env['test.tag'].create([{'name': 'first'}, {'name': 'second'}])
        pick = env['test.tag.pick'].create({'tag_ids': [(6, 0, first.ids)]})
        drop = env['test.tag.drop'].create({'tag_ids': [(6, 0, second.ids)]})
        env.invalidate_all()
        assert (pick.tag_ids, drop.tag_ids) == (first, second)
        cr.rollback()


def test_a_new_field_of_an_existing_model_adds_its_column(orm_registry, open_registry, db_url):
    extended = open_registry(db_url, 'orm_models', 'orm_models_more')
    try:
        inspector = _inspect(extended)
        assert {'color', 'partner_id'} <= {column['name'] for column in inspector.get_columns('test_tag')}
        assert 'test_tag__color_index' in {index['name'] for index in inspector.get_indexes('test_tag')}
        with extended.cursor() as cr:
            env = api.Environment(cr, SUPERUSER_ID, {})
            partner = env['test.partner'].create({'name': 'Ann'})
            tag = env['test.tag'].create({'name': 'x', 'color': 3, 'partner_id': partner.id})
            env.invalidate_all()
            assert (tag.color, tag.partner_id) == (3, partner)
            partner.unlink()
            assert not tag.exists()  # the added foreign key cascades
    finally:
        extended.close()


def test_the_registry_knows_its_models_and_refuses_unknown_ones(orm_registry):
    assert 'test.partner' in orm_registry and orm_registry['test.partner']._table == 'test_partner'
    assert orm_registry.dialect in ('sqlite', 'postgresql')
    with pytest.raises(KeyError):
        orm_registry['test.nothing']
