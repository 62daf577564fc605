"""One request is one transaction, and two requests racing for one row do not both win."""
import concurrent.futures
import logging

import pytest

from tests.host.probe_stack import probe  # noqa: F401  (module-scoped fixture)


def test_a_route_that_returns_commits_its_writes(probe):
    assert probe.post('/probe/create', data={'name': 'kept'}).text == 'created'
    assert probe.count_items('kept') == 1


def test_a_route_that_raises_leaves_nothing_but_its_rollback_callbacks_run(probe):
    answer = probe.post('/probe/create', data={'name': 'lost', 'fail': '1'})
    assert answer.status_code == 500
    assert probe.count_items('lost') == 0
    assert probe.count_items('lost (after rollback)') == 1


@pytest.mark.parametrize('swallow', ['', '1'], ids=['raising', 'swallowing the error'])
def test_of_two_concurrent_moves_of_one_row_exactly_one_changes_it(probe, swallow):
    """The loser's write fails concurrently; even caught by the route, the request runs again."""
    with probe.env() as env:
        item_id = env['web.probe.item'].create({'name': 'contested'}).id

    def advance():
        return probe.post('/probe/advance', data={'item_id': item_id, 'pause': '0.3', 'swallow': swallow}).text

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        answers = sorted(pool.map(lambda _: advance(), range(2)))
    assert answers == ['changed', 'unchanged']
    with probe.env() as env:
        item = env['web.probe.item'].browse(item_id)
        assert (item.state, item.moves) == ('done', 1)


def test_a_failed_statement_is_logged_without_its_parameters(probe, caplog):
    with caplog.at_level(logging.ERROR):
        answer = probe.post('/probe/create', data={'name': 'phone 13800138000', 'parent_id': '987654'})
    assert answer.status_code == 500 and '<h1>Internal Server Error</h1>' in answer.text
    assert 'INSERT INTO web_probe_item' in caplog.text  # the traceback is there, with its statement
    assert '13800138000' not in caplog.text and '987654' not in caplog.text
