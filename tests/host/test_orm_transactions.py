"""Transactions: commit, rollback and their callbacks, savepoints, caches across cursors,
retries, two transactions racing to move the same row, and a serving thread's kept connection."""
import os
import threading

import pytest
import sqlalchemy as sa

from odoo import SUPERUSER_ID, api, sql
from tests.support.threads import run_in_threads

WAIT = 30  # seconds a thread waits for the other before the test gives up


def _tag_names(committed):
    return committed(lambda env: env['test.tag'].search([]).mapped('name'))


def test_a_rolled_back_transaction_leaves_nothing(orm_registry, committed):
    with orm_registry.cursor() as cr:
        env = api.Environment(cr, SUPERUSER_ID, {})
        env['test.tag'].create({'name': 'gone'})
        cr.rollback()
    assert _tag_names(committed) == []


def test_the_cursor_block_commits_on_exit_and_rolls_back_on_an_exception(orm_registry, committed):
    with orm_registry.cursor() as cr:
        api.Environment(cr, SUPERUSER_ID, {})['test.tag'].create({'name': 'kept'})
    with pytest.raises(RuntimeError), orm_registry.cursor() as cr:
        api.Environment(cr, SUPERUSER_ID, {})['test.tag'].create({'name': 'dropped'})
        raise RuntimeError('boom')
    assert _tag_names(committed) == ['kept']


def test_rollback_callbacks_run_after_the_rollback_and_may_write_in_a_new_transaction(committed):
    seen = []

    def after_rollback():
        seen.append(_tag_names(committed))
        committed(lambda env: env['test.tag'].create({'name': 'log'}))

    def failing(env):
        env['test.tag'].create({'name': 'doomed'})
        env.cr.postrollback.add(after_rollback)
        env.cr.postcommit.add(lambda: seen.append('committed'))
        raise RuntimeError('boom')
    with pytest.raises(RuntimeError):
        committed(failing)
    assert seen == [[]]
    assert _tag_names(committed) == ['log']


def test_commit_runs_precommit_inside_and_postcommit_after(committed):
    seen = []

    def succeeding(env):
        env.cr.precommit.add(lambda: env['test.tag'].create({'name': 'precommit'}))
        env.cr.postcommit.add(lambda: seen.append(_tag_names(committed)))
        env.cr.postrollback.add(lambda: seen.append('rolled back'))
    committed(succeeding)
    assert seen == [['precommit']]


@pytest.mark.parametrize('after_commit', ['callback only', 'write', 'nothing'])
def test_closing_after_a_commit_undoes_and_calls_back_only_what_came_after_it(orm_registry, committed, after_commit):
    seen = []
    cr = orm_registry.cursor()
    env = api.Environment(cr, SUPERUSER_ID, {})
    env['test.tag'].create({'name': 'kept'})
    cr.commit()
    if after_commit != 'nothing':
        cr.postrollback.add(lambda: seen.append('rolled back'))
    if after_commit == 'write':
        env['test.tag'].create({'name': 'dropped'})
    cr.close()
    assert seen == ([] if after_commit == 'nothing' else ['rolled back'])
    assert _tag_names(committed) == ['kept']


def test_a_failed_savepoint_undoes_only_its_own_writes(committed):
    def partly(env):
        env['test.tag'].create({'name': 'outer'})
        with pytest.raises(RuntimeError), env.cr.savepoint():
            env['test.tag'].create({'name': 'inner'})
            raise RuntimeError('boom')
        return env['test.tag'].search([]).mapped('name')
    assert committed(partly) == ['outer']
    assert _tag_names(committed) == ['outer']


def test_a_new_cursor_sees_committed_data_and_invalidate_all_drops_stale_values(orm_registry, committed):
    tag_id = committed(lambda env: env['test.tag'].create({'name': 'old'}).id)
    with orm_registry.cursor() as cr:
        env = api.Environment(cr, SUPERUSER_ID, {})
        tag = env['test.tag'].browse(tag_id)
        assert tag.name == 'old'
        cr.execute('UPDATE test_tag SET name = %s WHERE id = %s', ('raw', tag_id))
        assert tag.name == 'old'
        env.invalidate_all()
        assert tag.name == 'raw'
    assert committed(lambda env: env['test.tag'].browse(tag_id).name) == 'raw'


def test_raw_sql_takes_positional_and_named_parameters(orm_env):
    orm_env['test.tag'].create({'name': "it's"})
    for positional in (("it's", 0), ["it's", 0]):  # a list too, as Odoo's code often passes them
        orm_env.cr.execute('SELECT name FROM test_tag WHERE name = %s AND id > %s', positional)
        assert orm_env.cr.fetchall() == [("it's",)]
    orm_env.cr.execute("SELECT name, 100 %% 7 AS rest FROM test_tag WHERE name = %(name)s", {'name': "it's"})
    assert orm_env.cr.dictfetchall() == [{'name': "it's", 'rest': 2}]


def test_raw_sql_rows_read_in_steps_are_tuples_and_a_write_has_none(orm_env):
    orm_env['test.tag'].create([{'name': name} for name in ('a', 'b', 'c')])
    orm_env.cr.execute("SELECT name, 1 FROM test_tag WHERE name IN ('a', 'b', 'c') ORDER BY name")
    assert orm_env.cr.fetchone() == ('a', 1)
    rest = orm_env.cr.fetchall()
    assert rest == [('b', 1), ('c', 1)] and all(type(row) is tuple for row in rest)
    assert orm_env.cr.fetchone() is None
    orm_env.cr.execute("UPDATE test_tag SET name = name WHERE name = 'a'")
    assert orm_env.cr.rowcount == 1
    with pytest.raises(sa.exc.ResourceClosedError):
        orm_env.cr.fetchall()


def test_a_failure_that_is_not_a_concurrency_error_is_not_retried(orm_registry):
    calls = []

    def failing(cr):
        calls.append(cr)
        raise ValueError('bad input')
    with pytest.raises(ValueError):
        orm_registry.in_transaction(failing)
    assert len(calls) == 1


def test_of_two_concurrent_moves_of_one_row_exactly_one_changes_it(orm_registry, committed):
    tag_id = committed(lambda env: env['test.tag'].create({'name': 'A'}).id)
    both_read = threading.Barrier(2)
    reads = []

    def move(env):
        tag = env['test.tag'].browse(tag_id)
        state = tag.name  # a read takes no lock, on SQLite too
        reads.append(state)
        if len(reads) <= 2:
            both_read.wait(timeout=WAIT)  # both snapshots hold A before either writes
        if state != 'A':
            return False
        tag.name = 'B'
        return True

    moved, errors = run_in_threads(lambda: committed(move), 2)
    assert errors == []
    assert sorted(moved) == [False, True]
    assert committed(lambda env: env['test.tag'].browse(tag_id).name) == 'B'
    # the loser failed to serialize (SQLite: found the database busy), was run again and then saw B
    assert sorted(reads) == ['A', 'A', 'B']


def test_a_closed_cursor_refuses_statements(orm_registry):
    cr = orm_registry.cursor()
    cr.close()
    with pytest.raises(sa.exc.ResourceClosedError):
        cr.execute('SELECT 1')


def test_a_closed_cursor_refuses_a_search_it_ran_alone_before(orm_registry):
    cr = orm_registry.cursor()
    tags = api.Environment(cr, SUPERUSER_ID, {})['test.tag']
    for _ in range(3):
        tags.search([('name', '=', 'A')])
        cr.commit()
    cr.close()
    with pytest.raises(sa.exc.ResourceClosedError):
        tags.search([('name', '=', 'A')])


def test_a_second_cursor_of_the_thread_writes_beside_the_first_or_is_told_to_wait_for_its_commit(
        orm_registry, committed):
    """SQLite has one writer at a time: a side cursor's write would wait for the first cursor
    of its own thread, so it fails at once; PostgreSQL takes both."""
    with orm_registry.cursor() as first, orm_registry.cursor() as side:
        api.Environment(first, SUPERUSER_ID, {})['test.tag'].create({'name': 'request'})
        side_tags = api.Environment(side, SUPERUSER_ID, {})['test.tag']
        if orm_registry.dialect == 'sqlite':
            with pytest.raises(sql.WriteLockHeld):
                side_tags.create({'name': 'side'})
            first.commit()
            side_tags.create({'name': 'side'})
        else:
            side_tags.create({'name': 'side'})
            first.commit()
    assert sorted(_tag_names(committed)) == ['request', 'side']


def test_a_read_run_many_times_that_fails_rolls_the_whole_transaction_back(orm_registry, committed):
    """A search of a shape run often (its statement kept and sent to the driver directly) fails as any statement does, and the rollback undoes the writes and the schema
    change before it; the same search then runs again as before."""
    committed(lambda env: env['test.tag'].create({'name': 'kept'}))
    kept = lambda env: env['test.tag'].search([('name', '=', 'kept')]).mapped('name')  # noqa: E731
    for _ in range(3):
        assert committed(kept) == ['kept']
    with pytest.raises(sa.exc.DBAPIError) as caught, orm_registry.cursor() as cr:
        env = api.Environment(cr, SUPERUSER_ID, {})
        env['test.tag'].create({'name': 'dropped'})
        cr.execute('ALTER TABLE test_tag RENAME TO test_tag_moved')
        kept(env)
    assert 'test_tag' in str(caught.value.orig)
    if orm_registry.engine.dialect.name == 'postgresql':
        assert caught.value.orig.sqlstate == '42P01'  # undefined table
    assert committed(kept) == ['kept']
    assert _tag_names(committed) == ['kept']


def test_a_search_run_twice_in_a_transaction_finds_the_same_records_though_one_was_added_between(
        orm_registry, committed):
    """The search first ran alone in its transactions, which lets PostgreSQL run it before the
    transaction begins: a transaction that goes on after it still reads one snapshot, or is
    run again."""
    committed(lambda env: env['test.tag'].create({'name': 'A'}))
    found = lambda env: env['test.tag'].search([('name', '=', 'A')]).ids  # noqa: E731
    for _ in range(3):
        committed(found)
    runs = []

    def read_twice(env):
        first = found(env)
        if not runs:
            committed(lambda other: other['test.tag'].create({'name': 'A'}))
        runs.append(first)
        return first, found(env)

    first, second = committed(read_twice)
    assert first == second


def _driver(cr):
    return cr._pooled.driver_connection


def test_a_thread_that_keeps_its_connection_hands_it_idle_from_cursor_to_cursor(orm_registry, committed):
    pool = orm_registry.engine.pool
    with sql.connection_kept_between_cursors():
        with orm_registry.cursor() as cr:
            api.Environment(cr, SUPERUSER_ID, {})['test.tag'].create({'name': 'kept'})
            first = _driver(cr)
        with pytest.raises(RuntimeError), orm_registry.cursor() as cr:
            assert _driver(cr) is first
            api.Environment(cr, SUPERUSER_ID, {})['test.tag'].create({'name': 'dropped'})
            raise RuntimeError('boom')
        with orm_registry.cursor() as cr:
            assert _driver(cr) is first
            assert api.Environment(cr, SUPERUSER_ID, {})['test.tag'].search([]).mapped('name') == ['kept']
            with orm_registry.cursor() as side:  # the kept one is taken: the side cursor has its own
                assert _driver(side) is not first
        assert pool.checkedout() == 1  # kept, the side cursor's given back
    assert pool.checkedout() == 0
    with orm_registry.cursor() as cr:  # outside the block cursors take the pool's connections again
        assert pool.checkedout() == 1
    assert pool.checkedout() == 0


def test_a_connection_that_failed_is_not_kept(orm_registry):
    with sql.connection_kept_between_cursors():
        with orm_registry.cursor() as cr:
            broken = _driver(cr)
            cr.connection.invalidate()
        with orm_registry.cursor() as cr:
            assert _driver(cr) is not broken
            assert cr.execute('SELECT 1').scalar() == 1


def test_a_forked_process_never_takes_the_connection_its_parent_keeps(orm_registry):
    with sql.connection_kept_between_cursors():
        with orm_registry.cursor() as cr:
            parent = _driver(cr)
        child = os.fork()
        if child == 0:  # the child: exit status 0 when its cursor has a connection of its own
            try:
                with orm_registry.cursor() as cr:
                    status = 0 if _driver(cr) is not parent and cr.execute('SELECT 1').scalar() == 1 else 1
            except BaseException:  # noqa: BLE001 - any failure is the child's answer
                status = 2
            os._exit(status)
        assert os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) == 0
        with orm_registry.cursor() as cr:
            assert _driver(cr) is parent
            assert cr.execute('SELECT 1').scalar() == 1
