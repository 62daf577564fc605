"""Recordsets: set operations, access, mapped/filtered/sorted, read, environments."""
import pytest

from odoo.exceptions import MissingError


@pytest.fixture
def tags(orm_env):
    return orm_env['test.tag'].create([{'name': name} for name in ('c', 'a', 'b')])


def test_iteration_indexing_and_slicing_keep_the_order(tags):
    assert [tag.name for tag in tags] == ['c', 'a', 'b']
    assert tags[1].name == 'a' and tags[-1].name == 'b'
    assert tags[1:].mapped('name') == ['a', 'b'] and tags[:0]._name == 'test.tag'
    assert len(tags) == 3 and bool(tags) and not tags[3:]


@pytest.mark.parametrize(('operation', 'expected'), [
    (lambda a, b: a | b, ['c', 'a', 'b']),
    (lambda a, b: a & b, ['a']),
    (lambda a, b: a - b, ['c']),
    (lambda a, b: a + b, ['c', 'a', 'a', 'b']),
])
def test_set_operations(tags, operation, expected):
    assert operation(tags[:2], tags[1:]).mapped('name') == expected


def test_equality_ignores_order_and_environment(tags):
    assert tags[:2] == tags[1::-1].sudo().with_context(lang='fr_FR')
    assert tags[0] != tags[1] and tags[0] in tags and tags[0] not in tags[1:]
    assert 'name' in tags and hash(tags[:2]) == hash(tags[1::-1])


def test_mixing_models_is_refused(orm_env, tags):
    with pytest.raises(TypeError):
        tags | orm_env['test.country']


@pytest.mark.parametrize('records', [lambda t: t, lambda t: t.browse()])
def test_ensure_one_refuses_anything_but_one_record(tags, records):
    with pytest.raises(ValueError):
        records(tags).ensure_one()


def test_reading_a_field_of_several_records_is_refused_and_of_none_is_empty(tags):
    assert tags.browse().name is False
    with pytest.raises(ValueError):
        tags.name


def test_id_of_several_records_is_refused_and_of_none_is_false(tags):
    assert tags.browse().id is False and tags[0].id == tags.ids[0]
    with pytest.raises(ValueError):
        tags.id


def test_browse_accepts_an_id_a_list_or_nothing(orm_env, tags):
    model = orm_env['test.tag']
    assert model.browse(tags[0].id) == tags[0]
    assert model.browse(tags.ids) == tags
    assert not model.browse(False) and not model.browse(None)


def test_exists_drops_deleted_records_and_reading_one_raises(orm_env, tags):
    deleted = tags[0]
    orm_env.cr.execute('DELETE FROM test_tag WHERE id = %s', (deleted.id,))
    orm_env.invalidate_all()
    assert tags.exists() == tags[1:]
    with pytest.raises(MissingError):
        deleted.name


def test_mapped_follows_paths_and_merges_records(orm_env):
    country = orm_env['test.country'].create({'name': 'Chile'})
    partners = orm_env['test.partner'].create([
        {'name': 'Ann', 'country_id': country.id}, {'name': 'Bob', 'country_id': country.id}, {'name': 'Cy'}])
    assert partners.mapped('name') == ['Ann', 'Bob', 'Cy']
    assert partners.mapped('country_id') == country and len(partners.mapped('country_id')) == 1
    assert partners.mapped('country_id.name') == ['Chile']
    assert partners.mapped(lambda p: p.name.lower()) == ['ann', 'bob', 'cy']
    assert partners.mapped(lambda p: p.country_id) == country


def test_filtered_takes_a_function_or_a_field_path(orm_env):
    country = orm_env['test.country'].create({'name': 'Chile'})
    partners = orm_env['test.partner'].create([
        {'name': 'Ann', 'country_id': country.id, 'age': 30}, {'name': 'Bob', 'age': 5}])
    assert partners.filtered('country_id').mapped('name') == ['Ann']
    assert partners.filtered(lambda p: p.age < 18).mapped('name') == ['Bob']
    assert partners.filtered_domain([('age', '>', 10)]).mapped('name') == ['Ann']


def test_sorted_by_key_field_name_or_model_order(orm_env):
    partners = orm_env['test.partner'].create([{'name': 'Bob', 'age': 1}, {'name': 'Ann', 'age': 2}])
    assert partners.sorted().mapped('name') == ['Ann', 'Bob']
    assert partners.sorted('age', reverse=True).mapped('name') == ['Ann', 'Bob']
    assert partners.sorted(key=lambda p: p.name, reverse=True).mapped('name') == ['Bob', 'Ann']


def test_read_and_name_get_give_odoo_shapes(orm_env):
    country = orm_env['test.country'].create({'name': 'Chile'})
    tags = orm_env['test.tag'].create([{'name': 'x'}, {'name': 'y'}])
    partner = orm_env['test.partner'].create({'name': 'Ann', 'country_id': country.id, 'tag_ids': [(6, 0, tags.ids)]})
    empty = orm_env['test.partner'].create({'name': 'Bob'})
    assert (partner | empty).read(['name', 'country_id', 'tag_ids', 'email']) == [
        {'id': partner.id, 'name': 'Ann', 'country_id': (country.id, 'Chile'), 'tag_ids': tags.ids, 'email': False},
        {'id': empty.id, 'name': 'Bob', 'country_id': False, 'tag_ids': [], 'email': False},
    ]
    assert (partner | empty).read(['country_id'], load=None) == [
        {'id': partner.id, 'country_id': country.id}, {'id': empty.id, 'country_id': False}]
    assert partner.name_get() == [(partner.id, 'Ann')] and partner.display_name == 'Ann'
    assert orm_env['ir.sequence'].create({'name': 'S'}).display_name == 'S'
    assert orm_env['test.order.line']._rec_name_field() is None


def test_sudo_and_with_context_share_the_cursor_and_cache(orm_env, tags):
    other = tags.with_user(2).with_context(active_test=False)
    assert (other.env.uid, other.env.su, other.env.context) == (2, False, {'active_test': False})
    assert other.sudo().env.su and other.sudo().sudo(False).env.su is False
    assert other.env.cr is orm_env.cr and other.env.cache is orm_env.cache
    assert tags.sudo(False).env.su  # the superuser is always superuser
    with pytest.raises(NotImplementedError):
        other.env.context['lang'] = 'fr_FR'
