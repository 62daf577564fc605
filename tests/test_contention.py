"""The service under its own contention and slow partners: what the outside world hands out,
fetched once by many first requests at once; a slow outside call beside other requests; a
bound on a request's outside calls."""
import concurrent.futures
import dataclasses

import pytest
import requests

from odoo.tools import config
from simulators import wait_until
from simulators.agent import GET_MENU, asmx
from tests.support.contract import PARTNER_TIMED_OUT, check_reply, status_and_body
from tests.support.races import RACES, at_once

TIMEOUT = 30
MENU_QUERY = {'date': '2024-03-01', 'storecode': 'SH0001'}


def post(server, path, **kwargs):
    return check_reply(requests.post(server.url + path, timeout=TIMEOUT, **kwargs))


@pytest.mark.parametrize(('path', 'count', 'check'), RACES)
def test_first_requests_at_once_fetch_once_and_all_answer_with_what_was_stored(
        server, sims, env, path, count, check):
    replies = [check_reply(reply) for reply in at_once([server.url], path, count)]

    def param(key):
        with env() as e:
            assert e['ir.config_parameter'].search_count([('key', '=', key)]) == 1
            return e['ir.config_parameter'].get_param(key)
    check(replies, sims, param)


@pytest.fixture
def accounts(env):
    """Ten effective agent accounts."""
    with env() as e:
        for n in range(10):
            e['account.config'].create({'name': f'A{n}', 'ticket': f'T{n}', 'deviceid': f'D{n}'})


def test_a_request_that_only_reads_never_waits_for_one_held_up_by_an_outside_call(
        server, sims, user, agent_token, accounts):
    # the menu request writes its log entry, then waits for the agent
    sims.agent.script(GET_MENU, dataclasses.replace(asmx(1), delay=2.0))
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        slow = pool.submit(post, server, '/api/post_menu_list', data=MENU_QUERY)
        wait_until(lambda: sims.agent.calls_to(GET_MENU))
        reply = post(server, '/api/post_user_token', data={'token': user.token}).json()
        assert not slow.done()
        assert reply['data'] == {'state': True}
        assert slow.result().status_code == 200


def test_the_outside_calls_of_one_request_stop_at_its_budget(server, sims, monkeypatch, agent_token, accounts):
    monkeypatch.setitem(config, 'outside_timeout', 1.0)
    monkeypatch.setitem(config, 'outside_budget', 1.0)
    # every account's menu comes late, each within the call's own limit
    sims.agent.script(GET_MENU, *[dataclasses.replace(asmx(1), delay=0.4)] * 10)
    reply = post(server, '/api/post_menu_list', data=MENU_QUERY)
    assert status_and_body(reply) == PARTNER_TIMED_OUT
    # two answers spent 0.8 s, a third call (if any time was left) timed out, the others were never made
    assert len(sims.agent.calls_to(GET_MENU)) in (2, 3)
