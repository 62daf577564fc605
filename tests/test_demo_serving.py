"""What the demo page stands on: static directories of the stand-in, and the WeChat sign-in page."""
from __future__ import annotations

import http.client
import json
from collections.abc import Iterator
from pathlib import Path
from urllib.parse import parse_qs, urlencode, urlsplit

import pytest
import requests

from odoo.tools import config

from simulators import WeChat
from simulators.wechat import AUTHORIZE, DEMO_USERS

APP_ID, APP_SECRET = 'wx0123456789abcdef', 'app-secret-0123456789'
BACK = 'http://127.0.0.1:8069/demo/'


# --- static directories -------------------------------------------------------------

@pytest.fixture
def site(server, tmp_path: Path, monkeypatch) -> str:
    """/site/ serves an overlay directory first, then the page directory; a secret lies beside them."""
    overlay, page = tmp_path / 'overlay', tmp_path / 'page'
    for directory in (overlay, page, page / 'sub'):
        directory.mkdir()
    (page / 'index.html').write_text('<p>page index</p>')
    (page / 'sub' / 'index.html').write_text('<p>sub index</p>')
    (page / 'app.js').write_text('// page script')
    (page / 'config.json').write_text('{"from": "page"}')
    (overlay / 'config.json').write_text('{"from": "overlay"}')
    (tmp_path / 'secret.txt').write_text('SECRET')
    monkeypatch.setitem(config, 'static_paths', f'/site/={overlay}, /site={page}')
    return server.url


@pytest.mark.parametrize(('path', 'body'), [
    ('/site/', '<p>page index</p>'),
    ('/site/sub/', '<p>sub index</p>'),
    ('/site/app.js', '// page script'),
    ('/site/config.json', '{"from": "overlay"}'),
])
def test_static_paths_serve_the_first_directory_that_has_the_file(site, path, body):
    response = requests.get(site + path, timeout=10)
    assert (response.status_code, response.text) == (200, body)


def test_static_prefix_without_its_slash_redirects_with_the_query(site):
    response = requests.get(site + '/site?code=abc&state=1', allow_redirects=False, timeout=10)
    assert (response.status_code, response.headers['Location']) == (301, '/site/?code=abc&state=1')


@pytest.mark.parametrize('target', [
    '/site/../secret.txt',
    '/site/..%2fsecret.txt',
    '/site/%2e%2e/secret.txt',
    '/site/sub/../../secret.txt',
    '/site/%2Fetc%2Fpasswd',
    '/site//etc/passwd',
    '/site/missing.js',
])
def test_static_paths_never_serve_outside_their_directories(site, target):
    host, port = urlsplit(site).hostname, urlsplit(site).port
    connection = http.client.HTTPConnection(host, port, timeout=10)
    connection.request('GET', target)  # sent as written: no client-side normalisation
    response = connection.getresponse()
    body = response.read()
    connection.close()
    assert response.status == 404 and b'SECRET' not in body and b'root:' not in body


def test_static_paths_answer_reads_only(site):
    assert requests.post(site + '/site/app.js', timeout=10).status_code in (404, 405)


def test_without_static_paths_nothing_is_served(server, monkeypatch):
    monkeypatch.setitem(config, 'static_paths', '')
    assert requests.get(server.url + '/demo/', timeout=10).status_code == 404


# --- the WeChat sign-in page ----------------------------------------------------------

@pytest.fixture(scope='module')
def wechat() -> Iterator[WeChat]:
    with WeChat(APP_ID, APP_SECRET) as party:
        yield party


@pytest.fixture
def authorize(wechat):
    wechat.reset()

    def address(**changes: str) -> str:
        query = {'appid': APP_ID, 'redirect_uri': BACK, 'response_type': 'code',
                 'scope': 'snsapi_userinfo', 'state': 's1', **changes}
        return f'{wechat.url}{AUTHORIZE}?{urlencode(query)}'

    return address


def consent(address: str, **form: str) -> requests.Response:
    return requests.post(address, data=form, allow_redirects=False, timeout=10)


def signed_in_identity(wechat: WeChat, redirect: requests.Response) -> dict:
    """Follows WeChat's own sign-in calls with the code the page was handed back."""
    code = parse_qs(urlsplit(redirect.headers['Location']).query)['code'][0]
    token = requests.get(wechat.url + '/sns/oauth2/access_token', params={
        'appid': APP_ID, 'secret': APP_SECRET, 'code': code, 'grant_type': 'authorization_code'}, timeout=10).json()
    info = requests.get(wechat.url + '/sns/userinfo', params={
        'access_token': token['access_token'], 'openid': token['openid']}, timeout=10)
    return json.loads(info.content)  # the simulator labels it text/plain, as WeChat does


def test_sign_in_page_offers_every_demo_user(authorize):
    page = requests.get(authorize(), timeout=10)
    assert page.status_code == 200 and page.headers['Content-Type'].startswith('text/html')
    assert all(nickname in page.text for _, nickname in DEMO_USERS)


def test_choosing_a_demo_user_redirects_back_with_a_code_for_them(wechat, authorize):
    openid, nickname = DEMO_USERS[1]
    redirect = consent(authorize(), openid=openid)
    target = urlsplit(redirect.headers['Location'])
    assert redirect.status_code == 302 and target._replace(query='').geturl() == BACK
    assert parse_qs(target.query)['state'] == ['s1']
    identity = signed_in_identity(wechat, redirect)
    assert (identity['openid'], identity['nickname']) == (openid, nickname)


def test_a_typed_nickname_signs_in_as_the_same_user_every_time(wechat, authorize):
    first = signed_in_identity(wechat, consent(authorize(), nickname='王五'))
    second = signed_in_identity(wechat, consent(authorize(), nickname='王五'))
    assert first['openid'] == second['openid'] and first['nickname'] == '王五'


def test_redirect_keeps_the_query_of_the_redirect_address(authorize):
    redirect = consent(authorize(redirect_uri=BACK + '?lang=zh', state='s2'), openid=DEMO_USERS[0][0])
    assert parse_qs(urlsplit(redirect.headers['Location']).query).keys() == {'lang', 'code', 'state'}


@pytest.mark.parametrize('changes', [
    {'appid': 'wx-other'},
    {'response_type': 'token'},
    {'scope': 'snsapi_login'},
    {'redirect_uri': 'https://phish.example.com/demo/'},
    {'redirect_uri': 'javascript:alert(1)'},
    {'redirect_uri': ''},
])
def test_sign_in_page_refuses_a_bad_request_and_issues_no_code(authorize, changes):
    assert requests.get(authorize(**changes), timeout=10).status_code == 400
    refused = consent(authorize(**changes), openid=DEMO_USERS[0][0])
    assert refused.status_code == 400 and 'Location' not in refused.headers


def test_consent_without_a_user_or_nickname_is_refused(authorize):
    assert consent(authorize(), nickname='  ').status_code == 400


# --- control API for pages of another origin --------------------------------------------

def test_control_api_answers_pages_of_any_origin(wechat):
    origin = {'Origin': 'http://127.0.0.1:8069'}
    preflight = requests.options(wechat.url + '/_sim/code', headers={
        **origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type'},
        timeout=10)
    answer = requests.post(wechat.url + '/_sim/code', json={'nickname': 'x'}, headers=origin, timeout=10)
    assert preflight.status_code == 204 and 'Content-Type' in preflight.headers['Access-Control-Allow-Headers']
    assert preflight.headers['Access-Control-Allow-Origin'] == answer.headers['Access-Control-Allow-Origin'] == '*'


def test_pay_control_refusal_still_reaches_the_page(sims):
    refused = requests.post(sims.wechat_pay.url + '/_sim/pay', json={}, timeout=10)
    assert refused.status_code == 400 and refused.headers['Access-Control-Allow-Origin'] == '*'
