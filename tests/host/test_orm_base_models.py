"""Configuration parameters, sequences and external ids."""
import datetime as dt
import threading

import pytest

from odoo.exceptions import UserError
from tests.support.threads import run_in_threads


def test_a_parameter_is_stored_as_text_and_replaced_or_removed(orm_env):
    params = orm_env['ir.config_parameter']
    assert params.get_param('answer') is False and params.get_param('answer', 'none') == 'none'
    assert params.set_param('answer', 42) is False
    assert params.get_param('answer') == '42'
    assert params.set_param('answer', 'forty-two') == '42'
    statements = orm_env.cr.sql_count
    assert params.get_param('answer') == 'forty-two'  # the pending write is flushed first
    assert orm_env.cr.sql_count - statements <= 2  # the flush's UPDATE, then one SELECT
    assert params.set_param('answer', False) == 'forty-two'
    assert params.get_param('answer') is False


def test_first_values_of_one_parameter_stored_at_once_all_succeed_as_one_row(committed):
    both_read = threading.Barrier(8)
    runs = []

    def set_param(env):
        params = env['ir.config_parameter']
        runs.append(params.get_param('raced'))
        if len(runs) <= 8:
            both_read.wait(timeout=30)  # every first run has found no row before any inserts
        params.set_param('raced', 'x')

    _results, errors = run_in_threads(lambda: committed(set_param), 8)
    assert errors == []
    assert runs[:8] == [False] * 8 and set(runs[8:]) == {'x'}  # the losers ran again and found the row
    assert committed(lambda env: env['ir.config_parameter'].search_count([('key', '=', 'raced')])) == 1


def test_a_parameter_written_in_one_transaction_is_read_in_the_next(committed):
    committed(lambda env: env['ir.config_parameter'].set_param('shared', 'x'))
    assert committed(lambda env: env['ir.config_parameter'].get_param('shared')) == 'x'


@pytest.mark.parametrize(('vals', 'expected'), [
    ({}, ['1', '2']),
    ({'prefix': 'SO', 'padding': 5}, ['SO00001', 'SO00002']),
    ({'prefix': 'R/%(year)s/%(month)s/%(day)s/', 'suffix': '-%(y)s'}, ['R/2024/03/09/1-24', 'R/2024/03/09/2-24']),
    ({'number_next': 10, 'number_increment': 5, 'padding': 3}, ['010', '015']),
    ({'implementation': 'no_gap', 'number_next': 7}, ['7', '8']),
])
def test_next_by_code_gives_the_formatted_next_numbers(orm_env, vals, expected):
    orm_env['ir.sequence'].create({'name': 'S', 'code': 'test.seq', **vals})
    sequences = orm_env['ir.sequence'].with_context(ir_sequence_date=dt.date(2024, 3, 9))
    assert [sequences.next_by_code('test.seq') for _ in expected] == expected


def test_next_by_code_of_an_unknown_or_archived_code_is_false(orm_env):
    orm_env['ir.sequence'].create({'name': 'S', 'code': 'test.off', 'active': False})
    assert orm_env['ir.sequence'].next_by_code('test.none') is False
    assert orm_env['ir.sequence'].next_by_code('test.off') is False


def test_a_bad_prefix_is_a_user_error(orm_env):
    orm_env['ir.sequence'].create({'name': 'S', 'code': 'test.bad', 'prefix': '%(century)s'})
    with pytest.raises(UserError):
        orm_env['ir.sequence'].next_by_code('test.bad')


def test_the_next_number_is_shown_and_can_be_reset(orm_env):
    sequence = orm_env['ir.sequence'].create({'name': 'S', 'code': 'test.reset'})
    sequence.next_by_id()
    assert sequence.number_next_actual == 2
    sequence.write({'number_next': 100})
    assert sequence.next_by_id() == '100' and sequence.number_next_actual == 101


@pytest.mark.parametrize('implementation', ['standard', 'no_gap'])
def test_concurrent_transactions_never_take_the_same_number(orm_registry, committed, implementation):
    committed(lambda env: env['ir.sequence'].create({'name': 'S', 'code': 'test.busy',
                                                     'implementation': implementation}))
    numbers, start = [], threading.Barrier(4)

    def take_numbers():
        start.wait(timeout=30)
        for _ in range(5):
            numbers.append(committed(lambda env: env['ir.sequence'].next_by_code('test.busy')))
    threads = [threading.Thread(target=take_numbers) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(numbers, key=int) == [str(n) for n in range(1, 21)]


@pytest.mark.parametrize(('implementation', 'after_rollback'), [('standard', '2'), ('no_gap', '1')])
def test_a_standard_number_taken_by_a_rolled_back_transaction_is_never_given_again(
        orm_registry, committed, implementation, after_rollback):
    committed(lambda env: env['ir.sequence'].create({'name': 'S', 'code': 'test.kept',
                                                     'implementation': implementation}))

    def take_then_fail(env):
        assert env['ir.sequence'].next_by_code('test.kept') == '1'
        raise RuntimeError('rolled back')
    with pytest.raises(RuntimeError):
        committed(take_then_fail)
    assert committed(lambda env: env['ir.sequence'].next_by_code('test.kept')) == after_rollback


def test_an_external_id_names_a_record(orm_env):
    tag = orm_env['test.tag'].create({'name': 'x'})
    orm_env['ir.model.data'].create({'module': 'orm_models', 'name': 'tag_x', 'model': 'test.tag', 'res_id': tag.id})
    assert orm_env.ref('orm_models.tag_x') == tag
    assert orm_env.ref('orm_models.nothing', raise_if_not_found=False) is None
    with pytest.raises(ValueError):
        orm_env.ref('orm_models.nothing')
    tag.unlink()
    assert not orm_env['ir.model.data'].search([('name', '=', 'tag_x')])
