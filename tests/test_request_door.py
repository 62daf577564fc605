"""Requests checked against the API's description before the route runs.

A request the route could not serve is refused with 400 naming the field, and nothing is
written or called; every request a route answers in its own words still reaches it. Bad bodies
(a NUL character, an id past PostgreSQL's integers, JSON nested too deep, a text over its
length) are refused alike on SQLite and PostgreSQL. WeChat Pay's notifications are checked by
their routes (tests/test_payment_notify.py); the door answers them in WeChat Pay's words.
"""
import json
import logging

import pytest

from odoo.tools import config
from tests.support.contract import description, refused, resolved, status_and_body
from tests.support.records import STORE

NOT_LOGGED_IN = (200, {'code': 200, 'message': '用户未登录'})
FORM = 'application/x-www-form-urlencoded'
WECHAT_PAY_REFUSAL = (400, {'code': 'FAIL', 'message': '失败'})
LARGEST_ID = 2 ** 31 - 1
NO_SUCH_PRODUCT = (200, {'code': 400, 'message': '订单参数无效：data[0].product_id'})


def basket(**fields):
    """A whole order body of an unknown product, with ``fields`` changed."""
    return {'token': 'TOKEN', 'phone': '13800138000', 'type': 1, **STORE,
            'data': [{'product_id': LARGEST_ID, 'num': 1, 'coupon_id': []}], **fields}


def nested(depth):
    """A JSON body whose deepest list is at ``depth`` (the body itself is at 1)."""
    return ('{"token": "x", "extra": ' + '[' * (depth - 1) + ']' * (depth - 1) + '}').encode()


def post(api, path, body, token):
    """``body`` with ``TOKEN`` replaced by ``token``: a dict as a form, JSON (``json``) or bytes as they are."""
    if isinstance(body, bytes):
        return api.post_raw(path, body, content_type='application/json')
    kind, fields = body
    fields = {key: token if value == 'TOKEN' else value for key, value in fields.items()}
    if kind == 'form':
        return api.post(path, data=fields)
    if kind == 'form-encoded JSON':
        return api.post_raw(path, json.dumps(fields).encode(), content_type=FORM)
    return api.post_json(path, fields)


MALFORMED = {
    # form routes
    'keyword list without type': ('/api/post_keyword_config', ('form', {}), refused('type')),
    'redemption without code': ('/api/post_exchange_coupon', ('form', {'token': 'TOKEN'}), refused('code')),
    'geocoding without lng': ('/api/post_city_name', ('form', {'lat': '31.2304'}), refused('lng')),
    'paid state without order': ('/api/post_change_sale_order_state', ('form', {}), refused('order_id')),
    'paid state of order abc': ('/api/post_change_sale_order_state', ('form', {'order_id': 'abc'}),
                                refused('order_id', '格式不对')),
    'menu sync without store': ('/api/post_local_menu_list', ('form', {'date': '2024-03-01'}), refused('storecode')),
    # JSON routes
    'order not JSON': ('/api/create_sale_order', b'{"token": ', refused('body', '不是 JSON')),
    'order JSON sent as a form': ('/api/create_sale_order', ('form-encoded JSON', {'token': 'TOKEN', 'data': []}),
                                  refused('body', '不是 JSON')),
    'order not an object': ('/api/create_sale_order', b'[{"token": "x"}]', refused('body', '格式不对')),
    'order without its text fields': ('/api/create_sale_order', ('json', {'token': 'TOKEN', 'type': 1, 'data': []}),
                                      refused('phone')),
    'order without remark': ('/api/create_sale_order', ('json', {**basket(), 'remark': None}),
                             refused('remark', '格式不对')),
    'order entry without vouchers': ('/api/create_sale_order', ('json', basket(data=[{'product_id': 1, 'num': 1}])),
                                     refused('data[0].coupon_id')),
    'voucher order entry without vouchers': ('/api/post_coupon_sale_order', ('json', basket(data=[
        {'product_id': 1, 'num': 1, 'coupon_id': []}, {'product_id': 1, 'num': 0}])), refused('data[1].coupon_id')),
    'order of type null': ('/api/create_sale_order', ('json', basket(type=None)), refused('type', '格式不对')),
    'payment without order': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN'}), refused('order_id')),
    'payment of order abc': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': 'abc'}),
                             refused('order_id', '格式不对')),
    'payment of an order list': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': [1]}),
                                 refused('order_id', '格式不对')),
    'payment of an order past every number': ('/api/wechat_jsapi_payment', ('json', {
        'token': 'TOKEN', 'order_id': float('inf')}), refused('order_id', '格式不对')),
    'payment described by a number': ('/api/wechat_jsapi_payment', ('json', {
        'token': 'TOKEN', 'order_id': 0, 'description': 7}), refused('description', '格式不对')),
    'payment body not an object, signed out': ('/api/wechat_jsapi_payment', b'"order_id"', refused('body', '格式不对')),
    'error report without log': ('/api/post_front_error_log', ('json', {'title': '页面崩溃'}), refused('log')),
    # bad bodies: a NUL character anywhere, whoever sends it (each field of each route: below)
    'NUL in a form field name': ('/api/post_keyword_config', ('form', {'type': 'hot', 'ty\x00pe': 'x'}),
                                 refused('body', '格式不对')),
    'NUL in a field without a name': ('/api/post_sale_order_list_line', ('form', {'token': 'TOKEN', '': '\x00'}),
                                      refused('body', '格式不对')),
    'NUL in a remark, signed out': ('/api/post_coupon_sale_order', ('json', basket(token='nobody', remark='少\x00冰')),
                                    refused('remark', '格式不对')),
    'NUL in a JSON key': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': 1, 'a\x00': 1}),
                          refused('body', '格式不对')),
    'NUL under a key of another form': ('/api/post_front_error_log', ('json', {'title': 't', 'log': {'a\nb': '\x00'}}),
                                        refused('body', '格式不对')),
    'NUL in an error report': ('/api/post_front_error_log', ('json', {'title': 't', 'log': {'stack': ['\x00']}}),
                               refused('log.stack[0]', '格式不对')),
    # ids within PostgreSQL's integers
    'order of product 2^31': ('/api/create_sale_order', ('json', basket(data=[
        {'product_id': LARGEST_ID + 1, 'num': 1, 'coupon_id': []}])), refused('data[0].product_id', '格式不对')),
    'voucher order with voucher 2^31': ('/api/post_coupon_sale_order', ('json', basket(data=[
        {'product_id': 1, 'num': 1, 'coupon_id': [LARGEST_ID + 1]}])), refused('data[0].coupon_id[0]', '格式不对')),
    'order of product 2^70': ('/api/create_sale_order', ('json', basket(data=[
        {'product_id': 2 ** 70, 'num': 1, 'coupon_id': None}])), refused('data[0].product_id', '格式不对')),
    # JSON nested deeper than 32 levels
    'order nested 33 deep': ('/api/create_sale_order', nested(33), refused('body', '格式不对')),
    'order nested 100,000 deep': ('/api/create_sale_order', nested(100_000), refused('body', '格式不对')),
    'error report nested 2,000 deep': ('/api/post_front_error_log', b'{"title": 1, "log": ' + b'[' * 2000 + b']' * 2000
                                       + b'}', refused('body', '格式不对')),
    'payment notice nested 2,000 deep': ('/api/wechat_pay_notify', b'[' * 2000 + b']' * 2000, WECHAT_PAY_REFUSAL),
    'refund notice nested 33 deep': ('/api/wechat_refund_notify', nested(33), WECHAT_PAY_REFUSAL),
    'refund notice with a NUL': ('/api/wechat_refund_notify', b'{"resource": {"nonce": "\\u0000"}}',
                                 WECHAT_PAY_REFUSAL),
    # texts an order keeps, within their lengths
    'order phone of 21 characters': ('/api/create_sale_order', ('json', basket(phone='1' * 21)),
                                     refused('phone', '格式不对')),
    'voucher order phone of 21 characters': ('/api/post_coupon_sale_order', ('json', basket(phone='1' * 21)),
                                             refused('phone', '格式不对')),
    'order remark of 201 characters': ('/api/create_sale_order', ('json', basket(remark='冰' * 201)),
                                       refused('remark', '格式不对')),
    'order remark of 1 MB': ('/api/post_coupon_sale_order', ('json', basket(remark='x' * 1_000_000)),
                             refused('remark', '格式不对')),
    'order store name of 101 characters': ('/api/create_sale_order', ('json', basket(store_name='店' * 101)),
                                           refused('store_name', '格式不对')),
    'order city name of 101 characters': ('/api/post_coupon_sale_order', ('json', basket(city_name='上' * 101)),
                                          refused('city_name', '格式不对')),
}


def written(env):
    with env() as e:
        return {model: e[model].search_count([]) for model in
                ('api.log', 'sale.order', 'sale.order.line', 'sale.refund.order', 'ruvo.user')}


@pytest.mark.parametrize('path, body, answer', MALFORMED.values(), ids=MALFORMED)
def test_a_request_that_does_not_fit_is_refused_naming_the_field_with_nothing_written_or_called(
    api, env, sims, user, agent_token, caplog, path, body, answer
):
    caplog.set_level(logging.INFO)
    before = written(env)
    reply = post(api, path, body, user.token)
    assert status_and_body(reply) == answer
    assert written(env) == before
    assert [sim.calls for sim in (sims.wechat, sims.wechat_pay, sims.map, sims.agent)] == [[], [], [], []]
    assert '请求参数错误' in caplog.text and 'Traceback' not in caplog.text


def nul_cases():
    """Each text field the description gives (or a field ``x`` of a route it gives none), holding a NUL."""
    for path, item in description()['paths'].items():
        operation = item['post']
        content = operation.get('requestBody', {}).get('content', {FORM: {'schema': {'properties': {'x': {}}}}})
        media_type = next(iter(content))
        schema = resolved(content[media_type]['schema'])
        answer = WECHAT_PAY_REFUSAL if operation.get('x-checked-by-route') else None
        for field in schema['properties']:
            yield pytest.param(path, media_type, field, answer or refused(field, '格式不对'), id=f'{path} {field}')


@pytest.mark.parametrize('path, media_type, field, answer', list(nul_cases()))
def test_a_nul_character_in_any_field_of_any_route_is_refused_on_every_database(api, env, sims, path, media_type,
                                                                                 field, answer):
    before = written(env)
    value = 'a\x00b'
    if media_type == 'application/json':
        reply = api.post_json(path, {field: value})
    else:
        reply = api.post(path, data={field: value})
    assert status_and_body(reply) == answer
    assert written(env) == before
    assert [sim.calls for sim in (sims.wechat, sims.wechat_pay, sims.map, sims.agent)] == [[], [], [], []]


PASSING = {
    # a route that needs the token reads its fields only for a known one
    'redemption signed out without code': ('/api/post_exchange_coupon', ('form', {}), NOT_LOGGED_IN),
    'payment signed out without order': ('/api/wechat_jsapi_payment', ('json', {'token': 'nobody'}), NOT_LOGGED_IN),
    'order signed out with a bare entry': ('/api/create_sale_order', ('json', {'data': [{}]}), NOT_LOGGED_IN),
    'order with a list for a token and a bare entry': ('/api/create_sale_order', ('json', {'token': ['x'], 'data': [{}]}),
                                                       NOT_LOGGED_IN),
    # what the route answers in its own words
    'order at every bound': ('/api/create_sale_order', ('json', basket(
        phone='1' * 20, remark='冰' * 200, store_name='店' * 100, city_name='上' * 100, store_address='路' * 200,
        store_code='S' * 32, store_phone='0' * 32, city_code='3' * 32)), NO_SUCH_PRODUCT),
    'voucher order without phone, of the largest id': ('/api/post_coupon_sale_order', ('json', {
        key: value for key, value in basket().items() if key != 'phone'}), NO_SUCH_PRODUCT),
    'order nested 32 deep': ('/api/create_sale_order', (
        'json', {**basket(), 'extra': json.loads('[' * 31 + ']' * 31)}), NO_SUCH_PRODUCT),
    'payment of order 2^31': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': LARGEST_ID + 1}),
                              (200, {'code': 400, 'message': '订单不存在或不可支付'})),
    'payment of no order, no description': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': ''}),
                                            (200, {'code': 200, 'message': '未创建订单'})),
    'payment of order null': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': None}),
                              (200, {'code': 200, 'message': '未创建订单'})),
    'payment of order 0 as a number': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': 0,
                                                                              'description': '点餐'}),
                                       (200, {'code': 200, 'message': '未创建订单'})),
    'payment of an unknown order as text': ('/api/wechat_jsapi_payment', ('json', {'token': 'TOKEN', 'order_id': ' 99 '}),
                                            (200, {'code': 400, 'message': '订单不存在或不可支付'})),
    'paid check of order abc': ('/api/post_order_is_paid', ('form', {'token': 'TOKEN', 'order_id': 'abc'}),
                                (200, {'code': 400, 'message': '订单不存在'})),
    'refund of order abc, amount all': ('/api/wechat_jsapi_refund',
                                        ('form', {'token': 'TOKEN', 'id': 'abc', 'amount': 'all'}),
                                        (200, {'code': 400, 'message': '订单不存在'})),
    'paid state of order " +99 "': ('/api/post_change_sale_order_state', ('form', {'order_id': ' +99 '}), (200, {})),
    'keyword list with an extra field': ('/api/post_keyword_config', ('form', {'type': 'hot', 'extra': 'x'}),
                                         (200, {'code': 200, 'data': [], 'message': 'success'})),
    'error report with extra fields': ('/api/post_front_error_log',
                                       ('json', {'title': None, 'log': [1], 'page': 'menu'}),
                                       (200, {'code': 200, 'message': '创建日志成功'})),
}


@pytest.mark.parametrize('path, body, answer', PASSING.values(), ids=PASSING)
def test_a_request_the_route_answers_itself_passes_the_door(api, user, path, body, answer):
    assert status_and_body(post(api, path, body, user.token)) == answer


def test_store_search_without_a_position_still_gets_the_routes_reply(api, sims, agent_token):
    reply = api.post('/api/post_ruvo_store', data={'cityname': '上海', 'gbcitycode': '310100', 'keyword': ''})
    assert (reply.status_code, reply.json()['code']) == (200, 200)
    assert sims.agent.calls


def test_a_test_route_that_is_off_answers_not_found_before_any_check(api, monkeypatch):
    monkeypatch.setitem(config, 'enable_test_routes', False)
    assert api.post('/api/post_pick_message').status_code == 404


FIT_THEN_NOT = {
    # the same described field, first as text that fits, then in a form that does not
    'keyword list type as a file': ('/api/post_keyword_config', {'data': {'type': 'hot'}},
                                    {'files': {'type': ('type.txt', b'hot')}}, refused('type', '格式不对')),
    'paid state of order abc': ('/api/post_change_sale_order_state', {'data': {'order_id': ' +99 '}},
                                {'data': {'order_id': 'abc'}}, refused('order_id', '格式不对')),
}


@pytest.mark.parametrize('path, fitting, unfit, answer', FIT_THEN_NOT.values(), ids=FIT_THEN_NOT)
def test_fields_of_the_same_names_as_a_fitting_request_are_still_checked(api, path, fitting, unfit, answer):
    assert api.post(path, **fitting).status_code == 200
    assert status_and_body(api.post(path, **unfit)) == answer
