"""The routes kept for testing the outside parties: automatic order, done-order codes, sample pickup notice."""
import json

import pytest

from odoo.tools import config
from simulators.agent import AUTO_ORDER, DONE_ORDER, UPDATE_DETAIL, agent_sign, asmx, failed, placed
from simulators.world import PICK_TEMPLATE_ID, TEST_STORE
from tests.support.contract import CLIENT_MISTAKE, PARTNER_FAILED, refused, status_and_body

SUCCESS = {'code': 200, 'message': 'success'}
TEST_ROUTES = ['/api/ruvo_auto_order', '/api/ruvo_test', '/api/post_pick_message']


# -- automatic order -----------------------------------------------------------------------

def test_accepted_detail_is_followed_by_the_done_order_call_after_five_seconds(api, sims):
    reply = api.post('/api/ruvo_auto_order')
    assert reply.json() == SUCCESS
    order_call, detail_call, done_call = sims.agent.calls
    assert [order_call.path, detail_call.path, done_call.path] == [AUTO_ORDER, UPDATE_DETAIL, DONE_ORDER]
    [order] = sims.agent.orders.values()
    assert detail_call.json()['uuid'] == done_call.json()['uuid'] == order.uuid
    assert done_call.time - detail_call.time >= 5


def test_auto_order_is_signed_and_sends_the_fixed_test_order(api, sims, service_config):
    sims.agent.script(UPDATE_DETAIL, asmx(1))
    api.post('/api/ruvo_auto_order')
    order_call = sims.agent.calls[0]
    account, ts = service_config['agent_account'], order_call.headers['ts']
    sign = agent_sign(account, ts, service_config['agent_secret'], service_config['agent_constant'])
    assert (order_call.headers['token'], order_call.headers['sn']) == (sign, '1')
    body = order_call.json()
    assert {k: v for k, v in body.items() if k != 'indate'} == {
        'userid': int(account), 'productid': 2, 'orderno': account, 'sku': '汉堡三选一', 'skuid': '汉堡三选一',
        'num': 1, 'price': 1}


def test_auto_order_time_is_shanghai_time_whatever_the_servers_zone(api, sims, clock, server_zone):
    sims.agent.script(UPDATE_DETAIL, asmx(1))
    api.post('/api/ruvo_auto_order')
    assert sims.agent.calls_to(AUTO_ORDER)[0].json()['indate'] == '2024-03-01 20:00:00'


def test_detail_travels_as_escaped_json_text_with_store_code_as_telephone(api, sims):
    sims.agent.script(UPDATE_DETAIL, asmx(1))
    api.post('/api/ruvo_auto_order')
    detail = sims.agent.calls_to(UPDATE_DETAIL)[0].json()
    assert detail['mutildata'] == '[{"id": 0, "data": [1], "ismutil": 1, "couponidx": 0}]'
    assert '\\u' in detail['orderdetail'] and '测' not in detail['orderdetail']
    assert list(json.loads(detail['orderdetail']).items()) == [
        ('storename', TEST_STORE['test_store_name']), ('storeaddr', TEST_STORE['test_store_address']),
        ('storetel', TEST_STORE['test_store_code']), ('storecode', TEST_STORE['test_store_code']),
        ('pickupmethod', 2), ('ordermono', ''), ('booking', '')]


@pytest.mark.parametrize(
    'url, uuid',
    [('https://autoorder.invalid/order/ab12', 'ab12'), ('https://autoorder.invalid/order/', ''), ('ab12', 'ab12')],
    ids=['last path element', 'trailing slash', 'no slash'],
)
def test_refused_detail_means_two_calls_and_the_same_answer(api, sims, url, uuid):
    sims.agent.script(AUTO_ORDER, {'url': url})
    sims.agent.script(UPDATE_DETAIL, asmx(1))
    assert api.post('/api/ruvo_auto_order').json() == SUCCESS
    assert [call.path for call in sims.agent.calls] == [AUTO_ORDER, UPDATE_DETAIL]
    assert sims.agent.calls[1].json()['uuid'] == uuid


@pytest.mark.parametrize(
    'path, answer',
    [(AUTO_ORDER, {'code': -1, 'msg': 'token验证失败'}), (UPDATE_DETAIL, {'Message': 'error'})],
    ids=['order refused without url', 'detail answer without d'],
)
def test_agent_answer_without_a_field_read_is_a_partner_failure(api, sims, path, answer):
    sims.agent.script(path, answer)
    assert status_and_body(api.post('/api/ruvo_auto_order')) == PARTNER_FAILED


# -- done-order codes ----------------------------------------------------------------------

@pytest.mark.parametrize(
    'dishes, code, codes',
    [
        ([placed('A101'), failed(), placed('A102')], 0, ['A101', 'A102']),
        ([], 0, []),
        ([placed('A101')], 1, []),
    ],
    ids=['placed dishes only', 'no dishes', 'order not done'],
)
def test_done_order_codes_are_those_of_placed_dishes(api, sims, dishes, code, codes):
    uuid = TEST_STORE['test_order_uuid']
    sims.agent.set_done_order(uuid, *dishes, code=code, data=None if code == 0 else json.dumps(dishes))
    assert api.post('/api/ruvo_test').json() == {**SUCCESS, 'data': codes}
    assert sims.agent.calls[0].json() == {'uuid': uuid}


def test_empty_done_order_data_gives_no_codes(api, sims):
    sims.agent.set_done_order(TEST_STORE['test_order_uuid'], data='')
    assert api.post('/api/ruvo_test').json() == {**SUCCESS, 'data': []}


def test_placed_dish_with_unreadable_result_is_an_error(api, sims):
    sims.agent.set_done_order(TEST_STORE['test_order_uuid'], {'code': 0, 'result': 'A101'})
    assert status_and_body(api.post('/api/ruvo_test')) == CLIENT_MISTAKE


# -- sample pickup notice ------------------------------------------------------------------

def test_sample_pickup_notice_goes_to_the_named_openid_and_answers_wechat_answer(api, sims):
    reply = api.post('/api/post_pick_message', data={'openid': 'o-someone'})
    assert reply.json() == {'errcode': 0, 'errmsg': 'ok', 'msgid': reply.json()['msgid']}
    [send] = sims.wechat.calls_to('/cgi-bin/message/template/send')
    assert send.headers['Content-Type'] == 'application/json' and '\\u' in send.text
    [message] = sims.wechat.messages
    assert (message['touser'], message['template_id'], message['url']) == ('o-someone', PICK_TEMPLATE_ID, '')
    assert message['data'] == {
        'first': {'value': '尊敬的用户，您的美食下单完成，请前往餐厅初始取餐码取餐。'},
        'keyword1': {'value': '门店名称'},
        'keyword2': {'value': '订单编号'},
        'keyword3': {'value': '[A1024]'},
        'keyword4': {'value': '取餐方式'},
        'keyword5': {'value': '下单时间'},
    }


def test_each_notice_asks_for_a_new_access_token(api, sims):
    for _ in range(2):
        api.post('/api/post_pick_message', data={'openid': 'o-someone'})
    tokens = [call.query['access_token'] for call in sims.wechat.calls_to('/cgi-bin/message/template/send')]
    assert len(sims.wechat.calls_to('/cgi-bin/token')) == 2 and tokens[0] != tokens[1]


def test_refused_template_message_is_answered_as_wechat_gave_it(api, sims):
    refusal = {'errcode': 43004, 'errmsg': 'require subscribe'}
    sims.wechat.script('/cgi-bin/message/template/send', refusal)
    assert api.post('/api/post_pick_message', data={'openid': 'o-someone'}).json() == refusal


@pytest.mark.parametrize(
    'form, token_answer, answer',
    [({'openid': 'o-someone'}, {'errcode': 40125, 'errmsg': 'invalid appsecret'}, PARTNER_FAILED),
     ({}, None, refused('openid'))],
    ids=['token refused', 'no openid'],
)
def test_notice_without_access_token_or_openid_is_an_error(api, sims, form, token_answer, answer):
    if token_answer:
        sims.wechat.script('/cgi-bin/token', token_answer)
    assert status_and_body(api.post('/api/post_pick_message', data=form)) == answer
    assert sims.wechat.messages == []


def test_unreachable_wechat_is_an_error_whose_log_lines_hold_no_app_secret(api, world, monkeypatch, caplog):
    monkeypatch.setitem(config, 'wechat_api_url', 'http://127.0.0.1:9')
    assert status_and_body(api.post('/api/post_pick_message', data={'openid': 'o-someone'})) == PARTNER_FAILED
    assert 'ConnectionError' in caplog.text and world.app_secret not in caplog.text


# -- switched off --------------------------------------------------------------------------

@pytest.mark.parametrize('path', TEST_ROUTES)
def test_test_routes_are_not_found_unless_enabled(api, sims, monkeypatch, path):
    monkeypatch.setitem(config, 'enable_test_routes', False)
    reply = api.post(path, data={'openid': 'o-someone'})
    assert reply.status_code == 404
    assert sims.agent.calls == [] and sims.wechat.calls == []
