"""A partner's answer that is not JSON is the partner's failure (502) on every version of requests an Odoo 16
may carry: the stand-in's, and the plain ``ValueError`` of requests before 2.27 (Odoo 16's Debian and pip pins)."""
import json

import pytest
import requests

from simulators import Answer
from simulators.agent import GET_CITY
from tests.support.contract import PARTNER_FAILED, status_and_body

NOT_JSON = Answer(body='<html>502 Bad Gateway</html>', content_type='text/html')


def json_of_requests_2_25(self, **kwargs):
    """``Response.json`` as requests 2.25 has it: the standard library's error, a plain ``ValueError``."""
    return json.loads(self.text, **kwargs)


@pytest.fixture(params=['installed', '2.25'])
def requests_version(request, monkeypatch):
    if request.param == '2.25':
        monkeypatch.setattr(requests.Response, 'json', json_of_requests_2_25)
    return request.param


@pytest.mark.parametrize('party, path, route, form', [
    ('agent', GET_CITY, '/api/post_ruvo_getcity', {}),
    ('wechat', '/sns/oauth2/access_token', '/api/post_user_login', {'code': 'c0de'}),
])
def test_an_answer_that_is_not_json_is_the_partners_failure(api, sims, agent_token, requests_version,
                                                           party, path, route, form):
    getattr(sims, party).script(path, NOT_JSON)
    assert status_and_body(api.post(route, data=form)) == PARTNER_FAILED
