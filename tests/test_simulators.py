"""The simulators' frame and the protocol details the service depends on."""
from __future__ import annotations

import base64
import hashlib
import json
import time
from collections.abc import Iterator
from datetime import datetime, timedelta, timezone
from typing import Any

import pytest
import requests
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from simulators import Agent, Answer, Call, MapService, Simulator, WeChat, WeChatPay
from simulators.agent import AUTO_ORDER, DONE_ORDER, EXPIRED, GET_CITY, GET_MENU, LOGIN, UPDATE_DETAIL, agent_sign, failed, placed
from simulators import frame
from simulators.frame import route
from simulators.map import GEOCODER
from simulators.wechat_pay import BY_OUT_TRADE_NO, JSAPI, REFUNDS, OrderExpired, authorization, tampered

APP_ID, APP_SECRET = 'wx0123456789abcdef', 'app-secret-0123456789'
APIV3_KEY = 'K' * 16 + 'v' * 16
MCHID, SERIAL = '1900000109', 'ABCDEF0123456789'
MAP_KEY = 'ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z0123'
ACCOUNT, SECRET, CONSTANT = '1234567', 'a1B2c3D4', '7'
CHINA = timezone(timedelta(hours=8))


class Echo(Simulator):
    """A party whose default answer names the path."""

    name = 'echo'

    @route('/echo', 'GET', 'POST')
    def echo(self, call: Call) -> dict[str, Any]:
        return {'default': call.path}

    @route('/other', 'GET')
    def other(self, call: Call) -> dict[str, Any]:
        return {'default': call.path}


class Receiver(Simulator):
    """A merchant's notification address that acknowledges like the service."""

    name = 'receiver'

    @route('/notify', 'POST')
    def notify(self, call: Call) -> dict[str, str]:
        return {'code': 'SUCCESS', 'message': '成功'}


def started(party: Simulator) -> Iterator[Simulator]:
    party.start()
    yield party
    party.stop()


@pytest.fixture(scope='module')
def merchant_key() -> rsa.RSAPrivateKey:
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


@pytest.fixture(scope='module')
def echo_party() -> Iterator[Simulator]:
    yield from started(Echo())


@pytest.fixture(scope='module')
def receiver_party() -> Iterator[Simulator]:
    yield from started(Receiver())


@pytest.fixture(scope='module')
def wechat_party() -> Iterator[Simulator]:
    yield from started(WeChat(APP_ID, APP_SECRET))


@pytest.fixture(scope='module')
def pay_party(merchant_key: rsa.RSAPrivateKey) -> Iterator[Simulator]:
    public = merchant_key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
    )
    yield from started(WeChatPay(public, APIV3_KEY, MCHID, SERIAL, auto_notify=False))


@pytest.fixture(scope='module')
def map_party() -> Iterator[Simulator]:
    yield from started(MapService(MAP_KEY))


@pytest.fixture(scope='module')
def agent_party() -> Iterator[Simulator]:
    yield from started(Agent(ACCOUNT, SECRET, CONSTANT))


@pytest.fixture
def echo(echo_party: Echo) -> Echo:
    echo_party.reset()
    return echo_party


@pytest.fixture
def receiver(receiver_party: Receiver) -> Receiver:
    receiver_party.reset()
    return receiver_party


@pytest.fixture
def wechat(wechat_party: WeChat) -> WeChat:
    wechat_party.reset()
    return wechat_party


@pytest.fixture
def pay(pay_party: WeChatPay) -> WeChatPay:
    pay_party.reset()
    return pay_party


@pytest.fixture
def geo(map_party: MapService) -> MapService:
    map_party.reset()
    return map_party


@pytest.fixture
def agent(agent_party: Agent) -> Agent:
    agent_party.reset()
    return agent_party


# -- frame -----------------------------------------------------------------
def test_scripted_answers_are_used_in_order_then_the_default_returns(echo: Echo) -> None:
    echo.script('/echo', {'n': 1}, Answer(status=202, body='two', content_type='text/plain'))
    first, second, third = (requests.get(echo.url + '/echo') for _ in range(3))
    assert (first.json(), second.status_code, second.text, third.json()) == (
        {'n': 1}, 202, 'two', {'default': '/echo'}
    )
    assert second.headers['Content-Type'] == 'text/plain'


def test_a_matched_script_answers_only_requests_with_that_field(echo: Echo) -> None:
    echo.script('/echo', {'for': 'T2'}, match={'ticket': 'T2'})
    other = requests.post(echo.url + '/echo', json={'ticket': 'T1'}).json()
    matched = requests.post(echo.url + '/echo', json={'ticket': 'T2'}).json()
    assert (other, matched) == ({'default': '/echo'}, {'for': 'T2'})


def test_fail_answers_the_status_the_given_number_of_times(echo: Echo) -> None:
    echo.fail('/echo', 503, times=2)
    statuses = [requests.get(echo.url + '/echo').status_code for _ in range(3)]
    assert statuses == [503, 503, 200]


def test_a_call_records_method_ordered_query_headers_and_body(echo: Echo) -> None:
    requests.post(echo.url + '/echo?b=2&a=1', data='{"x": "é"}'.encode(), headers={'token': 'abc'})
    (call,) = echo.calls_to('/echo')
    assert (call.method, list(call.query.items()), call.query_string, call.uri) == (
        'POST', [('b', '2'), ('a', '1')], 'b=2&a=1', '/echo?b=2&a=1'
    )
    assert (call.headers['Token'], call.json(), call.text) == ('abc', {'x': 'é'}, '{"x": "é"}')


def test_reset_clears_calls_and_scripts(echo: Echo) -> None:
    echo.script('/echo', {'scripted': True})
    requests.get(echo.url + '/echo')
    echo.script('/echo', {'scripted': True})
    echo.reset()
    assert echo.calls == []
    assert requests.get(echo.url + '/echo').json() == {'default': '/echo'}


def test_only_the_last_calls_of_each_path_are_kept(echo: Echo, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(frame, 'CALLS_KEPT_PER_PATH', 3)
    for n in range(5):
        requests.get(echo.url + '/echo', params={'n': n})
        if n == 1:
            requests.get(echo.url + '/other')
    assert [call.query.get('n') for call in echo.calls_to('/echo')] == ['2', '3', '4']
    assert [(call.path, call.query.get('n')) for call in echo.calls] == [
        ('/other', None), ('/echo', '2'), ('/echo', '3'), ('/echo', '4')]


def test_control_api_scripts_fails_lists_and_resets(echo: Echo) -> None:
    answers = [{'status': 201, 'json': {'via': 'control'}}]
    assert requests.post(echo.url + '/_sim/script', json={'path': '/echo', 'answers': answers}).json() == {'ok': True}
    requests.post(echo.url + '/_sim/fail', json={'path': '/echo', 'status': 500})
    got = [requests.get(echo.url + '/echo') for _ in range(2)]
    calls = requests.get(echo.url + '/_sim/calls').json()
    assert [r.status_code for r in got] == [201, 500]
    assert [c['path'] for c in calls] == ['/echo', '/echo']
    requests.post(echo.url + '/_sim/reset')
    assert requests.get(echo.url + '/_sim/calls').json() == []


@pytest.mark.parametrize(('method', 'path', 'status'), [
    ('GET', '/unknown', 404),
    ('PUT', '/echo', 405),
    ('POST', '/_sim/script', 400),
])
def test_unknown_paths_methods_and_bad_control_requests_are_refused(echo: Echo, method: str, path: str, status: int) -> None:
    assert requests.request(method, echo.url + path, json={}).status_code == status


# -- WeChat ----------------------------------------------------------------
def sign_in(wechat: WeChat, code: str) -> requests.Response:
    query = {'appid': APP_ID, 'secret': APP_SECRET, 'code': code, 'grant_type': 'authorization_code'}
    return requests.get(wechat.url + '/sns/oauth2/access_token', params=query)


def user_info(wechat: WeChat, nickname: str) -> requests.Response:
    token = sign_in(wechat, wechat.issue_code(openid='o-reader', nickname=nickname)).json()['access_token']
    query = {'access_token': token, 'openid': 'o-reader', 'lang': 'zh_CN'}
    return requests.get(wechat.url + '/sns/userinfo', params=query)


def test_userinfo_nickname_reaches_requests_as_latin1_reading_of_its_utf8(wechat: WeChat) -> None:
    nickname = user_info(wechat, '小明').json()['nickname']
    assert nickname != '小明'
    assert nickname.encode('iso-8859-1').decode('utf-8') == '小明'


def test_labelled_userinfo_reaches_requests_as_proper_text(wechat: WeChat) -> None:
    wechat.userinfo_labelled = True
    reply = user_info(wechat, '小明')
    assert (reply.headers['Content-Type'], reply.json()['nickname']) == ('application/json; charset=utf-8', '小明')


def test_sign_in_answers_the_identity_of_the_code(wechat: WeChat) -> None:
    reply = sign_in(wechat, wechat.issue_code(openid='o-1', unionid='u-1')).json()
    assert (reply['openid'], reply['unionid'], reply['expires_in']) == ('o-1', 'u-1', 7200)


def test_sign_in_without_unionid_leaves_the_key_out(wechat: WeChat) -> None:
    assert 'unionid' not in sign_in(wechat, wechat.issue_code(unionid=None)).json()


@pytest.mark.parametrize(('query', 'errcode'), [
    ({'code': 'never-issued'}, 40029),
    ({'secret': 'wrong'}, 40125),
    ({'appid': 'wx-other'}, 40013),
])
def test_sign_in_refusals_come_in_wechats_error_form(wechat: WeChat, query: dict[str, str], errcode: int) -> None:
    params = {'appid': APP_ID, 'secret': APP_SECRET, 'code': wechat.issue_code(), 'grant_type': 'authorization_code'}
    reply = requests.get(wechat.url + '/sns/oauth2/access_token', params=params | query).json()
    assert reply['errcode'] == errcode and 'openid' not in reply


def test_a_code_is_good_for_one_sign_in(wechat: WeChat) -> None:
    code = wechat.issue_code()
    sign_in(wechat, code)
    assert sign_in(wechat, code).json()['errcode'] == 40163


def fetch_token(wechat: WeChat) -> str:
    query = {'grant_type': 'client_credential', 'appid': APP_ID, 'secret': APP_SECRET}
    return requests.get(wechat.url + '/cgi-bin/token', params=query).json()['access_token']


def send_template(wechat: WeChat, token: str) -> dict[str, Any]:
    message = {'touser': 'o-1', 'template_id': 'tpl', 'url': '', 'data': {'first': {'value': '你好'}}}
    return requests.post(wechat.url + '/cgi-bin/message/template/send', params={'access_token': token}, json=message).json()


def test_template_message_with_the_latest_token_is_recorded(wechat: WeChat) -> None:
    assert send_template(wechat, fetch_token(wechat))['errcode'] == 0
    assert wechat.messages[0]['data'] == {'first': {'value': '你好'}}


@pytest.mark.parametrize(('newer', 'later', 'errcode'), [
    (1, 299, 0),  # the token before a new one stays valid five minutes
    (1, 300, 40001),
    (2, 0, 40001),  # only the one just before the newest
])
def test_a_new_token_leaves_the_one_before_it_valid_for_five_minutes(
        wechat: WeChat, monkeypatch: pytest.MonkeyPatch, newer: int, later: int, errcode: int) -> None:
    now = time.time()
    monkeypatch.setattr(wechat, 'clock', lambda: now)
    old = fetch_token(wechat)
    for _ in range(newer):
        fetch_token(wechat)
    monkeypatch.setattr(wechat, 'clock', lambda: now + later)
    assert send_template(wechat, old)['errcode'] == errcode


def test_a_token_past_its_lifetime_is_expired(wechat: WeChat, monkeypatch: pytest.MonkeyPatch) -> None:
    token = fetch_token(wechat)
    monkeypatch.setattr(wechat, 'clock', lambda: time.time() + 7200)
    assert send_template(wechat, token)['errcode'] == 42001


def test_jsapi_ticket_answers_errcode_zero_with_a_ticket(wechat: WeChat) -> None:
    query = {'access_token': fetch_token(wechat), 'type': 'jsapi'}
    reply = requests.get(wechat.url + '/cgi-bin/ticket/getticket', params=query).json()
    assert (reply['errcode'], reply['errmsg'], reply['expires_in'], bool(reply['ticket'])) == (0, 'ok', 7200, True)


# -- WeChat Pay --------------------------------------------------------------
def jsapi_order(notify_url: str, out_trade_no: str = 'SO2024030100001', **changes: Any) -> dict[str, Any]:
    expire = datetime.now(CHINA) + timedelta(minutes=5)
    order = {
        'appid': APP_ID,
        'mchid': MCHID,
        'description': '经典牛肉汉堡',
        'out_trade_no': out_trade_no,
        'time_expire': expire.isoformat(timespec='seconds'),
        'notify_url': notify_url,
        'amount': {'total': 1990, 'currency': 'CNY'},
        'payer': {'openid': 'o-payer'},
    }
    return order | changes


def post_signed(pay: WeChatPay, key: rsa.RSAPrivateKey, path: str, body: dict[str, Any], *, signed_body: str | None = None) -> requests.Response:
    text = json.dumps(body)
    header = authorization(key, MCHID, SERIAL, 'POST', path, text if signed_body is None else signed_body)
    headers = {'Authorization': header, 'Content-Type': 'application/json', 'Accept': 'application/json'}
    return requests.post(pay.url + path, data=text, headers=headers)


def test_a_correctly_signed_order_gets_a_prepay_id(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver) -> None:
    reply = post_signed(pay, merchant_key, JSAPI, jsapi_order(receiver.url + '/notify'))
    assert reply.status_code == 200 and reply.json()['prepay_id'].startswith('wx')


@pytest.mark.parametrize('fault', ['other key', 'altered body', 'no header'])
def test_a_badly_signed_order_is_refused_with_sign_error(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, fault: str) -> None:
    body = jsapi_order('http://127.0.0.1:9/notify')
    if fault == 'other key':
        reply = post_signed(pay, rsa.generate_private_key(public_exponent=65537, key_size=2048), JSAPI, body)
    elif fault == 'altered body':
        reply = post_signed(pay, merchant_key, JSAPI, body, signed_body=json.dumps(body | {'description': '别的'}))
    else:
        reply = requests.post(pay.url + JSAPI, json=body)
    assert (reply.status_code, reply.json()['code']) == (401, 'SIGN_ERROR')
    assert pay.orders == {}


@pytest.mark.parametrize('changes', [
    {'payer': {}},
    {'amount': {'total': '1990'}},
    {'description': False},
    {'time_expire': (datetime.now(CHINA) - timedelta(seconds=1)).isoformat(timespec='seconds')},
])
def test_an_order_with_a_missing_or_wrong_field_is_refused_with_param_error(
    pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, changes: dict[str, Any]
) -> None:
    reply = post_signed(pay, merchant_key, JSAPI, jsapi_order('http://127.0.0.1:9/notify', **changes))
    assert (reply.status_code, reply.json()['code']) == (400, 'PARAM_ERROR')


def decrypt(notification: dict[str, Any]) -> dict[str, Any]:
    resource = notification['resource']
    plain = AESGCM(APIV3_KEY.encode()).decrypt(
        resource['nonce'].encode(), base64.b64decode(resource['ciphertext']), resource['associated_data'].encode()
    )
    return json.loads(plain)


def test_payment_notification_decrypts_with_the_apiv3_key(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver) -> None:
    post_signed(pay, merchant_key, JSAPI, jsapi_order(receiver.url + '/notify'))
    delivery = pay.pay('SO2024030100001')
    (call,) = receiver.calls_to('/notify')
    body = call.json()
    resource = decrypt(body)
    assert (delivery.acknowledged, body['event_type'], body['resource']['algorithm']) == (True, 'TRANSACTION.SUCCESS', 'AEAD_AES_256_GCM')
    assert (resource['out_trade_no'], resource['trade_state'], resource['amount']['total']) == ('SO2024030100001', 'SUCCESS', 1990)
    assert resource['transaction_id'] == pay.orders['SO2024030100001'].transaction_id


def test_an_order_past_its_time_expire_cannot_be_paid(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver, monkeypatch: pytest.MonkeyPatch) -> None:
    post_signed(pay, merchant_key, JSAPI, jsapi_order(receiver.url + '/notify'))
    monkeypatch.setattr(pay, 'clock', lambda: time.time() + 301)
    with pytest.raises(OrderExpired):
        pay.pay('SO2024030100001')
    assert receiver.calls == []


def signed_by_out_trade_no(pay: WeChatPay, key: rsa.RSAPrivateKey, out_trade_no: str, close: bool = False) -> requests.Response:
    path = BY_OUT_TRADE_NO + out_trade_no
    if close:
        return post_signed(pay, key, path + '/close', {'mchid': MCHID})
    uri = f'{path}?mchid={MCHID}'
    return requests.get(pay.url + uri, headers={'Authorization': authorization(key, MCHID, SERIAL, 'GET', uri, '')})


def test_an_order_is_queried_and_closed_by_out_trade_no(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver) -> None:
    post_signed(pay, merchant_key, JSAPI, jsapi_order(receiver.url + '/notify'))
    assert signed_by_out_trade_no(pay, merchant_key, 'SO2024030100001').json()['trade_state'] == 'NOTPAY'

    closed = signed_by_out_trade_no(pay, merchant_key, 'SO2024030100001', close=True)

    assert (closed.status_code, closed.content, bool(closed.headers['Wechatpay-Signature'])) == (204, b'', True)
    assert signed_by_out_trade_no(pay, merchant_key, 'SO2024030100001').json()['trade_state'] == 'CLOSED'
    with pytest.raises(OrderExpired):
        pay.pay('SO2024030100001')


def test_a_paid_order_is_queried_as_success_and_cannot_be_closed(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver) -> None:
    post_signed(pay, merchant_key, JSAPI, jsapi_order(receiver.url + '/notify'))
    pay.pay('SO2024030100001')

    queried = signed_by_out_trade_no(pay, merchant_key, 'SO2024030100001').json()

    assert (queried['trade_state'], queried['transaction_id']) == ('SUCCESS', pay.orders['SO2024030100001'].transaction_id)
    closed = signed_by_out_trade_no(pay, merchant_key, 'SO2024030100001', close=True)
    assert (closed.status_code, closed.json()['code']) == (400, 'ORDERPAID')


@pytest.mark.parametrize('close', [False, True])
def test_an_unknown_order_is_not_found_by_out_trade_no(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, close: bool) -> None:
    reply = signed_by_out_trade_no(pay, merchant_key, 'SO2024039999999', close=close)
    assert (reply.status_code, reply.json()['code']) == (404, 'ORDER_NOT_EXIST')


def test_chaos_fails_about_its_share_of_calls_until_it_is_ended(echo: Echo) -> None:
    echo.chaos(0.5, delay=0.05, seed=7)
    statuses = [requests.post(echo.url + '/echo', json={}).status_code for _ in range(200)]
    echo.chaos(0)
    assert 30 < statuses.count(500) < 70
    assert len(echo.calls) == 200 and requests.post(echo.url + '/echo', json={}).status_code == 200


@pytest.mark.parametrize('part', ['ciphertext', 'tag'])
def test_a_tampered_notification_fails_authentication(pay: WeChatPay, part: str) -> None:
    body = tampered(pay.notification_for({'out_trade_no': 'X1'}), part)
    with pytest.raises(InvalidTag):
        decrypt(body)


def test_an_unacknowledged_notification_is_sent_again(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver) -> None:
    receiver.script('/notify', Answer(status=500, json={'code': 'FAIL', 'message': '失败'}))
    post_signed(pay, merchant_key, JSAPI, jsapi_order(receiver.url + '/notify'))
    delivery = pay.pay('SO2024030100001')
    assert ([status for status, _ in delivery.attempts], delivery.acknowledged) == ([500, 200], True)


def test_a_refund_is_processing_then_notified_as_success(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver) -> None:
    transaction_id = pay.add_transaction('SO2024030100002', total=1990)
    body = {
        'transaction_id': transaction_id,
        'out_refund_no': 'RF2024030100001',
        'notify_url': receiver.url + '/notify',
        'amount': {'refund': 1990, 'total': 1990, 'currency': 'CNY'},
    }
    answer = post_signed(pay, merchant_key, REFUNDS, body).json()
    delivery = pay.refund_notify('RF2024030100001')
    notification = receiver.calls_to('/notify')[0].json()
    resource = decrypt(notification)
    assert (answer['status'], answer['out_trade_no'], answer['amount']['refund']) == ('PROCESSING', 'SO2024030100002', 1990)
    assert (notification['event_type'], notification['resource']['original_type'], delivery.acknowledged) == ('REFUND.SUCCESS', 'refund', True)
    assert (resource['refund_status'], resource['out_refund_no']) == ('SUCCESS', 'RF2024030100001')


def test_a_refund_of_an_unknown_payment_is_refused(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey) -> None:
    body = {'transaction_id': '4200000000', 'out_refund_no': 'RF2024030100009', 'amount': {'refund': 1, 'total': 1, 'currency': 'CNY'}}
    reply = post_signed(pay, merchant_key, REFUNDS, body)
    assert (reply.status_code, reply.json()['code']) == (404, 'RESOURCE_NOT_EXISTS')


# -- map -------------------------------------------------------------------
@pytest.mark.parametrize(('query', 'status'), [
    ({}, 0),
    ({'key': 'wrong'}, 311),
    ({'key': 'ZZZZZ-FGHIJ-KLMNO-PQRST-UVWXY-Z0123'}, 110),
    ({'location': 'north'}, 310),
])
def test_geocoder_statuses(geo: MapService, query: dict[str, str], status: int) -> None:
    reply = requests.get(geo.url + GEOCODER, params={'location': '31.23,121.47', 'key': MAP_KEY} | query).json()
    assert reply['status'] == status
    if status == 0:
        assert (reply['message'], reply['result']['address_component']['city']) == ('query ok', '上海市')


# -- agent -----------------------------------------------------------------
def order_headers(ts: str | None = None, secret: str = SECRET) -> dict[str, str]:
    ts = ts or str(int(time.time()))
    return {'token': agent_sign(ACCOUNT, ts, secret, CONSTANT), 'ts': ts, 'sn': '1'}


TEST_ORDER = {
    'userid': int(ACCOUNT), 'productid': 2, 'orderno': ACCOUNT, 'sku': '汉堡三选一', 'skuid': '汉堡三选一',
    'num': 1, 'price': 1, 'indate': '2024-03-01 20:00:00',
}


def test_agent_sign_is_the_md5_of_the_hash_joined_fields() -> None:
    expected = hashlib.md5(f'{ACCOUNT}#1709294400#{SECRET}#{CONSTANT}#{ACCOUNT}'.encode()).hexdigest()
    assert agent_sign(ACCOUNT, '1709294400', SECRET, CONSTANT) == expected


def test_an_automatic_order_with_a_good_token_gets_a_url_ending_in_its_uuid(agent: Agent) -> None:
    reply = requests.post(agent.url + AUTO_ORDER, json=TEST_ORDER, headers=order_headers()).json()
    order_uuid = reply['url'].rsplit('/', 1)[1]
    assert reply['url'].startswith('https://') and 'd' not in reply
    assert len(order_uuid) == 32 and agent.orders[order_uuid].body == TEST_ORDER


@pytest.mark.parametrize(('headers', 'body'), [
    (order_headers(secret='wrong123'), TEST_ORDER),
    (order_headers(ts=str(int(time.time()) - 3600)), TEST_ORDER),
    ({**order_headers(), 'sn': '2'}, TEST_ORDER),
    (order_headers(), TEST_ORDER | {'num': '1'}),
    (order_headers(), TEST_ORDER | {'indate': '2024-03-01T20:00:00'}),
])
def test_an_automatic_order_with_a_bad_header_or_body_is_refused(agent: Agent, headers: dict[str, str], body: dict[str, Any]) -> None:
    reply = requests.post(agent.url + AUTO_ORDER, json=body, headers=headers).json()
    assert 'url' not in reply and agent.orders == {}


def place(agent: Agent) -> str:
    url = requests.post(agent.url + AUTO_ORDER, json=TEST_ORDER, headers=order_headers()).json()['url']
    order_uuid = url.rsplit('/', 1)[1]
    detail = {'mutildata': json.dumps([{'id': 0, 'data': [1], 'ismutil': 1, 'couponidx': 0}]),
              'orderdetail': json.dumps({'storename': '店', 'storecode': 'SH0001'}), 'uuid': order_uuid}
    assert requests.post(agent.url + UPDATE_DETAIL, json=detail).json() == {'d': {'code': 0, 'data': ''}}
    return order_uuid


def done(agent: Agent, order_uuid: str) -> dict[str, Any]:
    return requests.post(agent.url + DONE_ORDER, json={'uuid': order_uuid}).json()['d']


def test_a_placed_order_is_done_with_one_dish_and_its_pickup_code(agent: Agent) -> None:
    order_uuid = place(agent)
    (dish,) = json.loads(done(agent, order_uuid)['data'])
    assert (dish['code'], json.loads(dish['result'])['orderNumber']) == (0, agent.orders[order_uuid].pickup_code)


@pytest.mark.parametrize(('dishes', 'code', 'data'), [
    ((), -1, ''),
    ((), 0, '[]'),
    ((placed('A1024', '13812345678'), failed()), 0,
     '[{"code": 0, "result": "{\\"orderNumber\\": \\"A1024\\", \\"phone\\": \\"13812345678\\"}"}, {"code": 1, "result": ""}]'),
])
def test_done_order_answers_what_was_set_for_the_uuid(agent: Agent, dishes: tuple[dict[str, Any], ...], code: int, data: str) -> None:
    agent.set_done_order('f' * 32, *dishes, code=code)
    assert done(agent, 'f' * 32) == {'code': code, 'data': data}


def login(agent: Agent) -> str:
    ts = str(int(time.time()))
    body = {'account': ACCOUNT, 'ts': ts, 'sign': agent_sign(ACCOUNT, ts, SECRET, CONSTANT)}
    return json.loads(requests.post(agent.url + LOGIN, json=body).json()['d']['data'])['token']


def cities(agent: Agent, token: str) -> dict[str, Any]:
    return requests.post(agent.url + GET_CITY, json={'token': token, 'ticket': '', 'deviceID': ''}).json()['d']


def test_an_unknown_agent_token_answers_minus_two_and_a_login_token_is_accepted(agent: Agent) -> None:
    assert cities(agent, 'stale')['code'] == -2
    reply = cities(agent, login(agent))
    assert (reply['code'], json.loads(reply['data'])[0]['cityNameZh']) == (0, '上海')


def test_a_scripted_minus_two_answers_once_then_the_token_is_accepted(agent: Agent) -> None:
    token = login(agent)
    agent.script(GET_CITY, EXPIRED)
    assert [cities(agent, token)['code'] for _ in range(2)] == [-2, 0]


def test_menus_are_kept_per_account_ticket(agent: Agent) -> None:
    token = login(agent)
    agent.set_menu([{'menuList': []}], ticket='T2')
    menus = [
        json.loads(requests.post(agent.url + GET_MENU, json={'token': token, 'date': '2024-03-01', 'storecode': 'SH0001',
                                                           'linkid': '', 'ticket': ticket, 'deviceid': 'D'}).json()['d']['data'])
        for ticket in ('T1', 'T2')
    ]
    assert menus[0] != menus[1] == [{'menuList': []}]


@pytest.mark.parametrize('scripted', [False, True])
def test_answers_carry_a_signature_of_the_platform_key(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, scripted: bool) -> None:
    if scripted:
        pay.script(JSAPI, Answer(status=400, json={'code': 'INVALID_REQUEST', 'message': '201 商户订单号重复'}))
    reply = post_signed(pay, merchant_key, JSAPI, jsapi_order('http://127.0.0.1:9/notify'))
    headers = reply.headers
    message = f"{headers['Wechatpay-Timestamp']}\n{headers['Wechatpay-Nonce']}\n".encode() + reply.content + b'\n'
    platform_key = serialization.load_pem_public_key(pay.platform_public_key_pem)
    platform_key.verify(base64.b64decode(headers['Wechatpay-Signature']), message, padding.PKCS1v15(), hashes.SHA256())
    assert headers['Content-Type'] == 'application/json'


def test_an_automatic_refund_notification_is_delivered_after_the_answer(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey, receiver: Receiver) -> None:
    pay.auto_notify = True
    transaction_id = pay.add_transaction('SO2024030100003', total=500)
    body = {'transaction_id': transaction_id, 'out_refund_no': 'RF2024030100003', 'notify_url': receiver.url + '/notify',
            'amount': {'refund': 200, 'total': 500, 'currency': 'CNY'}}
    post_signed(pay, merchant_key, REFUNDS, body)
    delivery = pay.wait_refund_notified('RF2024030100003')
    assert delivery.acknowledged and decrypt(receiver.calls_to('/notify')[0].json())['amount']['refund'] == 200


def test_the_controls_rotate_the_certificates_and_choose_the_signing_key(pay: WeChatPay, merchant_key: rsa.RSAPrivateKey) -> None:
    assert requests.post(pay.url + '/_sim/signing', json={'signing': 'sm2'}).status_code == 400
    assert requests.post(pay.url + '/_sim/signing', json={'signing': 'certificate'}).json()['signing'] == 'certificate'
    new = requests.post(pay.url + '/_sim/rotate_certificates').json()['serial_no']
    reply = post_signed(pay, merchant_key, JSAPI, jsapi_order('http://127.0.0.1:9/notify'))
    assert (reply.headers['Wechatpay-Serial'], reply.headers['Wechatpay-Signature-Type']) == (
        new, 'WECHATPAY2-SHA256-RSA2048')
    certificate = next(c for c in pay.certificates if c.serial == new)
    message = f"{reply.headers['Wechatpay-Timestamp']}\n{reply.headers['Wechatpay-Nonce']}\n".encode() + reply.content + b'\n'
    certificate.certificate.public_key().verify(base64.b64decode(reply.headers['Wechatpay-Signature']), message,
                                                padding.PKCS1v15(), hashes.SHA256())
    pay.reset()
    assert pay.signing == 'public_key'
