"""The web layer's answers over real HTTP: arguments, bodies, CORS, refusals and failures."""
import logging

import pytest

from odoo.http import PUBLIC_UID
from odoo.tools import config

from tests.host.probe_stack import probe  # noqa: F401  (module-scoped fixture)


def test_form_fields_and_query_args_become_the_arguments_the_route_declares(probe):
    answer = probe.post('/probe/echo?name=from-query', data={'count': '2', 'unknown': 'dropped'})
    assert answer.json() == {'name': 'from-query', 'count': '2', 'uid': PUBLIC_UID}


def test_form_fields_win_over_query_args(probe):
    assert probe.post('/probe/echo?name=query', data={'name': 'form'}).json()['name'] == 'form'


def test_a_route_taking_keywords_gets_every_argument(probe):
    assert probe.post('/probe/echo_all?a=1', data={'b': '2'}).json() == {'a': '1', 'b': '2'}


@pytest.mark.parametrize('body, fields', [
    (b'a=x+y%21&b=', {'a': 'x y!', 'b': ''}),
    (b'a=1&a=2', {'a': '1'}),
    (b'a=%E4%BD%A0&c', {'a': '你', 'c': ''}),
    (b'a=%FF', {'a': '%FF'}),  # an escaped byte that is not UTF-8 stays escaped
    (b'a=\xff', {}),  # a body that is not UTF-8 is no field
])
def test_a_urlencoded_body_gives_the_fields_werkzeug_reads_in_it(probe, body, fields):
    answer = probe.post('/probe/echo_all', data=body, headers={'Content-Type': 'application/x-www-form-urlencoded'})
    assert answer.json() == fields


def test_the_raw_body_stays_readable(probe):
    answer = probe.post('/probe/raw?x=1', data='{"text": "你好"}'.encode(), headers={'Content-Type': 'application/json'})
    assert answer.json() == {'params': {'x': '1'}, 'body': {'text': '你好'}}


@pytest.mark.parametrize('content_type', ['application/x-www-form-urlencoded', 'multipart/form-data; boundary=b'])
def test_json_sent_as_a_form_body_is_no_body_at_all(probe, content_type):
    """As on Odoo, the form parser consumes a form body: the route reads an empty body."""
    answer = probe.post('/probe/echo_raw', data=b'{"name": "x"}', headers={'Content-Type': content_type})
    assert answer.json() == {'body': ''}


@pytest.mark.parametrize('caller, reply', [
    ('friend', {'caller': 'friend'}),
    ('stranger', {'refused': True}),
])
def test_a_decorator_above_the_route_keeps_the_route(probe, caller, reply):
    assert probe.post('/probe/guarded', data={'caller': caller}).json() == reply


def test_a_cors_route_allows_any_origin(probe):
    answer = probe.post('/probe/echo', data={'name': 'x'}, headers={'Origin': 'https://front.example'})
    assert answer.headers['Access-Control-Allow-Origin'] == '*'


def test_a_cors_preflight_is_answered_without_running_the_route(probe):
    answer = probe.session.options(probe.url + '/probe/echo', headers={
        'Origin': 'https://front.example', 'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'content-type'})
    assert answer.status_code == 204 and answer.content == b''
    assert answer.headers['Access-Control-Allow-Origin'] == '*'
    assert answer.headers['Access-Control-Allow-Methods'] == 'POST'
    assert 'Content-Type' in answer.headers['Access-Control-Allow-Headers']


def test_a_route_without_cors_sends_no_cors_header(probe):
    assert 'Access-Control-Allow-Origin' not in probe.post('/probe/echo_all').headers


@pytest.mark.parametrize('method, path, status', [
    ('GET', '/probe/echo', 405),
    ('POST', '/probe/nowhere', 404),
    ('POST', '/probe/csrf_checked', 400),
    ('GET', '/probe/user_only', 401),
])
def test_refusals_carry_their_status(probe, method, path, status):
    assert probe.session.request(method, probe.url + path, timeout=30).status_code == status


def test_a_path_answers_each_method_alike_whatever_was_asked_of_it_before(probe):
    asked = [('POST', '/probe/echo', 200), ('GET', '/probe/echo', 405), ('OPTIONS', '/probe/echo', 204),
             ('POST', '/probe/echo/', 200), ('GET', '/probe/user_only', 401), ('POST', '/probe/user_only', 405),
             ('GET', '/web_probe/static/hello.txt', 200), ('GET', '/web_probe/static/missing.txt', 404)]
    for _ in range(2):
        statuses = [probe.session.request(method, probe.url + path, timeout=30).status_code
                    for method, path, _status in asked]
        assert statuses == [status for _method, _path, status in asked]


def test_a_wrong_method_names_the_allowed_ones(probe):
    allowed = probe.session.get(probe.url + '/probe/echo').headers['Allow']
    assert set(allowed.split(', ')) == {'POST', 'OPTIONS'}


@pytest.mark.parametrize('streamed', [False, True], ids=['sized', 'chunked'])
def test_a_body_over_the_limit_is_refused_before_the_route_runs(probe, monkeypatch, streamed):
    monkeypatch.setitem(config, 'limit_request_body', 1000)
    body = b'name=big&pad=' + b'x' * 1000
    answer = probe.post('/probe/create', data=iter([body]) if streamed else body,
                        headers={'Content-Type': 'application/x-www-form-urlencoded'})
    assert answer.status_code == 413
    assert probe.count_items('big') == 0


def test_a_body_at_the_limit_is_served(probe, monkeypatch):
    body = b'name=at-limit'
    monkeypatch.setitem(config, 'limit_request_body', len(body))
    answer = probe.post('/probe/create', data=body, headers={'Content-Type': 'application/x-www-form-urlencoded'})
    assert answer.text == 'created'


def test_a_failing_route_answers_a_bare_500_and_logs_the_traceback(probe, caplog):
    with caplog.at_level(logging.ERROR, logger='odoo.http'):
        answer = probe.session.get(probe.url + '/probe/boom')
    assert answer.status_code == 500 and '<h1>Internal Server Error</h1>' in answer.text
    assert 'internal detail' not in answer.text
    assert 'RuntimeError: internal detail' in caplog.text and 'Traceback' in caplog.text


@pytest.mark.parametrize('kind, status, shown', [
    ('user', 400, 'refused: user'),
    ('access', 403, 'refused: access'),
    ('internal', 500, None),
])
def test_an_uncaught_error_answers_as_odoo_does_without_cors_headers(probe, kind, status, shown):
    answer = probe.post('/probe/refuse', data={'kind': kind}, headers={'Origin': 'https://front.example'})
    assert answer.status_code == status
    assert (shown in answer.text) if shown else ('refused' not in answer.text)
    assert not [name for name in answer.headers if name.lower().startswith('access-control-')]


def test_a_body_over_the_limit_of_a_cors_route_gets_no_cors_headers(probe, monkeypatch):
    monkeypatch.setitem(config, 'limit_request_body', 10)
    answer = probe.post('/probe/echo', data={'name': 'x' * 20}, headers={'Origin': 'https://front.example'})
    assert answer.status_code == 413 and 'Access-Control-Allow-Origin' not in answer.headers


def test_each_request_is_logged_as_odoo_logs_it_with_its_query_string_but_no_body(probe, caplog):
    with caplog.at_level(logging.INFO, logger='werkzeug'):
        probe.post('/probe/echo?name=query-value', data={'count': 'body-value'})
    lines = [r.getMessage() for r in caplog.records if r.name == 'werkzeug']
    assert len(lines) == 1 and '"POST /probe/echo?name=query-value HTTP/1.1" 200 ' in lines[0]
    assert 'body-value' not in caplog.text


@pytest.mark.parametrize('path, status', [
    ('/web_probe/static/hello.txt', 200),
    ('/web_probe/static/../__manifest__.py', 404),
    ('/web_probe/static/%2e%2e/__manifest__.py', 404),
    ('/base/static/nothing.txt', 404),
    ('/not_loaded/static/hello.txt', 404),
])
def test_static_files_are_served_from_the_addon_static_folder_only(probe, path, status):
    answer = probe.session.get(probe.url + path)
    assert answer.status_code == status
    assert (answer.text == 'probe static file\n') == (status == 200)
