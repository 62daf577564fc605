"""The companion addon: its records, the token check, the API log and the host modules."""
import importlib
import logging
import re

import pytest

from odoo import Command, http
from odoo.tools import config
from simulators import Answer
from tests.support.contract import PARTNER_FAILED, status_and_body

HOST_MODULES = [
    ('coupon_controller', 'CouponController', '/api/post_pick_message'),
    ('ruvo_controller', 'RuvoController', '/api/post_ruvo_getcity'),
    ('order_controller', 'OrderController', '/api/post_search_user_coupon'),
    ('user_controller', 'UserController', '/api/post_user_token'),
    ('wx_api_controller', 'WxApiController', '/api/post_wx_config'),
]
NOT_LOGGED_IN_BODY = '{"code": 200, "message": "\\u7528\\u6237\\u672a\\u767b\\u5f55"}'


def log_texts(env):
    with env() as e:
        return e['api.log'].search([]).mapped('text')


# -- records -------------------------------------------------------------------------------

@pytest.mark.parametrize('model', ['sale.order', 'sale.refund.order'])
def test_references_are_distinct_merchant_numbers(env, model):
    with env() as e:
        names = e[model].create([{}, {}, {}]).mapped('name')
    assert len(set(names)) == 3
    assert all(re.fullmatch(r'[A-Za-z0-9]{6,32}', name) for name in names)


def test_order_number_is_short_and_distinct(env):
    with env() as e:
        numbers = e['sale.order'].create([{}, {}]).mapped('number')
    assert numbers[0] != numbers[1]
    assert all(len(number) <= 8 for number in numbers)


def test_order_amount_is_the_sum_of_its_line_totals(env, make_order):
    lines = [{'quantity': 1, 'unit_price': 19.9}, {'quantity': 2, 'unit_price': 0.05}, {'unit_price': 0}]
    orders = [make_order(lines=lines), make_order(lines=[])]
    with env() as e:
        records = e['sale.order'].browse([order.id for order in orders])
        assert records.mapped('amount') == [pytest.approx(20.0), 0.0]
        assert records[0].line_ids.mapped('total_price') == [pytest.approx(19.9), pytest.approx(0.1), 0.0]


def test_new_records_start_in_their_first_state(env):
    with env() as e:
        order = e['sale.order'].create({'line_ids': [Command.create({})]})
        coupon = e['ruvo.coupon'].create({'code': 'C1'})
        refund = e['sale.refund.order'].create({})
        states = (order.state, order.is_paid, order.line_ids.detail_state, coupon.state, refund.state)
    assert states == ('draft', False, 'wait', 'draft', 'draft')


# -- the token check -----------------------------------------------------------------------

@pytest.mark.parametrize('form', [{}, {'token': ''}, {'token': 'unknown'}], ids=['missing', 'empty', 'unknown'])
def test_unknown_token_gets_the_not_logged_in_reply(api, user, form):
    reply = api.post('/api/post_user_info', data=form)
    assert (reply.status_code, reply.headers['Content-Type'], reply.text) == (
        200,
        'application/json',
        NOT_LOGGED_IN_BODY,
    )


# -- the API log (through the order controller's routes) -----------------------------------

def test_log_entry_survives_the_failure_of_its_request(api, env, sims):
    # A store search is logged, then fails with the agent.
    sims.agent.fail('/RUVOCore.asmx/RUVO_GetStoreByCityAndKeyWord')
    form = {'cityname': '上海', 'gbcitycode': '310100', 'keyword': ''}
    reply = api.post('/api/post_ruvo_store', data=form)
    assert status_and_body(reply) == PARTNER_FAILED
    with env() as e:
        entries = e['api.log'].search_read([], ['title', 'role'])
    assert [(entry['title'], entry['role']) for entry in entries][0] == ('关键字获取店铺信息', '前端')


def test_form_token_never_reaches_the_log(api, env, user):
    api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'NONE'})
    [text] = log_texts(env)
    assert user.token not in text
    assert 'NONE' in text


@pytest.mark.parametrize(
    'log',
    [
        {'token': '{user}', 'detail': {'access_token': '{user}', 'ok': 1}},
        [{'Token': '{user}'}, {'app_secret': '{app_secret}'}],
        'WeChat said {app_secret} / {apiv3_key} / {map_key} / {agent_secret}',
        'GET http://127.0.0.1/ws/geocoder/v1/?location=1,2&key={map_key}',
    ],
    ids=['token keys', 'secret keys in a list', 'secret values in text', 'key in a URL'],
)
def test_secrets_never_reach_the_log(api, env, user, world, service_config, log):
    secrets = {
        'user': user.token,
        'app_secret': world.app_secret,
        'apiv3_key': service_config['apiv3_key'],
        'map_key': service_config['map_key'],
        'agent_secret': service_config['agent_secret'],
    }
    filled = fill(log, secrets)
    assert api.post_json('/api/post_front_error_log', {'title': 'front', 'log': filled}).status_code == 200
    [text] = log_texts(env)
    assert not [name for name, value in secrets.items() if value in text]


@pytest.mark.parametrize('path, form', [('/api/post_user_login', {'code': 'any'}), ('/api/post_wx_config', {})],
                         ids=['sign-in', 'js-sdk ticket'])
def test_unreachable_wechat_leaves_no_app_secret_in_the_server_log(api, world, monkeypatch, caplog, path, form):
    monkeypatch.setitem(config, 'wechat_api_url', 'http://127.0.0.1:9')
    assert status_and_body(api.post(path, data=form)) == PARTNER_FAILED
    assert 'Exception while serving' in caplog.text and world.app_secret not in caplog.text


def test_http_client_debug_lines_hold_no_app_secret(api, world, caplog):
    caplog.set_level(logging.DEBUG, logger='urllib3.connectionpool')
    assert api.post('/api/post_wx_config').json()['code'] == 200
    assert '/cgi-bin/token?' in caplog.text and world.app_secret not in caplog.text


def test_log_renders_json_values_as_readable_text(api, env):
    api.post_json('/api/post_front_error_log', {'title': 'front', 'log': {'错误': '网络超时', 'n': [1, 2]}})
    assert log_texts(env) == ['{"错误": "网络超时", "n": [1, 2]}']


GEOCODER = '/ws/geocoder/v1/'


@pytest.mark.parametrize(
    'answer, title, expected',
    [
        (Answer(status=502, body='Bad Gateway', content_type='text/plain'), '根据经纬度获取城市response', '502 Bad Gateway'),
        ({'status': 0, 'message': 'ok'}, '根据经纬度获取城市response', '200 {"status": 0, "message": "ok"}'),
        ({'status': 0, 'message': 'ok'}, '根据经纬度获取城市名称', "KeyError: 'result'"),
    ],
    ids=['answer that is not JSON', 'JSON answer', 'exception'],
)
def test_log_renders_answers_and_exceptions_without_their_address(api, env, sims, answer, title, expected):
    sims.map.script(GEOCODER, answer)
    api.post('/api/post_city_name', data={'lat': '31.23', 'lng': '121.47'})
    with env() as e:
        texts = e['api.log'].search([('title', '=', title), ('role', '=', '腾讯地图')]).mapped('text')
    assert texts == [expected]


def fill(value, secrets):
    if isinstance(value, dict):
        return {key: fill(item, secrets) for key, item in value.items()}
    if isinstance(value, list):
        return [fill(item, secrets) for item in value]
    return value.format(**secrets) if isinstance(value, str) else value


# -- host modules (needs all five controllers to load) -------------------------------------

@pytest.mark.parametrize('module_name, class_name, path', HOST_MODULES)
def test_each_host_module_binds_its_controller(server, api, module_name, class_name, path):
    module = importlib.import_module(f'odoo.addons.ruvo_api.controllers.{module_name}')
    controller = getattr(module, class_name)
    assert issubclass(controller, http.Controller)
    assert controller.__module__ == module.__name__
    assert api.post(path).status_code != 404
