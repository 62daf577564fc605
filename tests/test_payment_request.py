"""Asking WeChat Pay for a JSAPI payment, and turning a paid draft into a placed order."""
import base64
import datetime
import importlib
import time

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from odoo.tools import config
from simulators import Answer

JSAPI = '/v3/pay/transactions/jsapi'
AUTO_ORDER = '/ruvoautoorder.aspx'
NOT_PAYABLE = {'code': 400, 'message': '订单不存在或不可支付'}


@pytest.fixture
def product(make_product):
    return make_product()


@pytest.fixture
def draft(make_order, user, product):
    return make_order(user, lines=[{'product_id': product.id, 'unit_price': 19.9}])


def pay_request(api, user, order_id, **body):
    return api.post_json('/api/wechat_jsapi_payment', {'token': user.token, 'order_id': order_id, **body})


def read_order(env, order_id, *names):
    with env() as e:
        order = e['sale.order'].browse(order_id)
        return tuple(order[name] for name in names)


def log_titles(env):
    with env() as e:
        return e['api.log'].search([]).mapped('title')


# -- wechat_jsapi_payment -----------------------------------------------------
@pytest.mark.parametrize('token', [None, 'unknown-token', ['unknown-token'], {'token': 'unknown-token'}, 7],
                         ids=['missing', 'unknown', 'a list', 'an object', 'a number'])
@pytest.mark.parametrize('order_id', ['', 1])
def test_payment_without_a_known_token_is_not_logged_in(api, sims, token, order_id):
    body = {'order_id': order_id} if token is None else {'token': token, 'order_id': order_id}

    reply = api.post_json('/api/wechat_jsapi_payment', body).json()

    assert reply == {'code': 200, 'message': '用户未登录'}
    assert sims.wechat_pay.calls == []


@pytest.mark.parametrize('order_id', ['', 0, None, False])
def test_payment_without_an_order_id_logs_and_calls_nothing(api, env, sims, user, order_id):
    reply = pay_request(api, user, order_id).json()

    assert reply == {'code': 200, 'message': '未创建订单'}
    assert log_titles(env) == []
    assert sims.wechat_pay.calls == []


@pytest.mark.parametrize('arrange', [
    pytest.param(lambda make_order, make_user, line: make_order(make_user(), lines=[line]), id='another_users'),
    pytest.param(lambda make_order, make_user, line: make_order(None, lines=[line]), id='nobodys'),
    pytest.param(lambda make_order, make_user, line: 999999, id='missing'),
    pytest.param(lambda make_order, make_user, line: 10 ** 20, id='beyond any id'),
])
def test_payment_is_refused_for_an_order_that_is_not_the_users(api, sims, user, make_order, make_user, product,
                                                              arrange):
    order = arrange(make_order, make_user, {'product_id': product.id, 'unit_price': 10.0})

    reply = pay_request(api, user, order if isinstance(order, int) else order.id, description='午餐').json()

    assert reply == NOT_PAYABLE
    assert sims.wechat_pay.calls == []


@pytest.mark.parametrize(('state', 'is_paid'), [('draft', True), ('paid', True), ('cancel', False), ('done', True)])
def test_payment_is_refused_for_an_order_that_no_longer_waits_for_it(api, env, sims, user, make_order, product,
                                                                    state, is_paid):
    order = make_order(user, lines=[{'product_id': product.id, 'unit_price': 10.0}], state=state, is_paid=is_paid,
                       prepay_id='wx-earlier')

    reply = pay_request(api, user, str(order.id), description='午餐').json()

    assert reply == NOT_PAYABLE
    assert sims.wechat_pay.calls == []
    assert read_order(env, order.id, 'prepay_id', 'state') == ('wx-earlier', state)


@pytest.mark.parametrize(('unit_price', 'quantity', 'helper_amount', 'total'), [
    (19.9, 1, 1990.0, 1990),
    (12.5, 1, 1250.0, 1250),
    (0.1, 3, 30.0, 30),
])
def test_the_amount_reaches_wechat_pay_in_whole_fen(api, sims, user, make_order, product, monkeypatch,
                                                   unit_price, quantity, helper_amount, total):
    order = make_order(user, lines=[{'product_id': product.id, 'unit_price': unit_price, 'quantity': quantity}])
    amounts = []
    # The controller finds its helpers in its host module when a route runs.
    wx_api_controller = importlib.import_module('odoo.addons.ruvo_api.controllers.wx_api_controller')
    helper = wx_api_controller.wx_api_payment

    def recording_helper(**kwargs):
        amounts.append(kwargs['amount'])
        return helper(**kwargs)

    monkeypatch.setattr(wx_api_controller, 'wx_api_payment', recording_helper)

    assert pay_request(api, user, order.id, description='午餐').json()['code'] == 200

    assert amounts == [helper_amount] and type(amounts[0]) is float
    assert sims.wechat_pay.calls_to(JSAPI)[0].json()['amount'] == {'total': total, 'currency': 'CNY'}


def test_a_prepayment_is_stored_and_answered_with_what_the_front_end_needs(clock, api, env, sims, world, server,
                                                                           user, draft):
    reply = pay_request(api, user, draft.id, description='午餐').json()

    sent = sims.wechat_pay.calls_to(JSAPI)[0].json()
    data = reply['data']
    assert reply['code'] == 200
    assert set(data) == {'prepay_id', 'appId', 'timeStamp', 'nonceStr', 'package', 'signType', 'paySign',
                         'order_id'}
    assert data['order_id'] == draft.id
    assert (data['appId'], data['package'], data['signType']) == (world.app_id, f'prepay_id={data["prepay_id"]}',
                                                                 'RSA')
    assert all(isinstance(data[key], str) for key in ('timeStamp', 'nonceStr', 'paySign'))
    signed = f'{data["appId"]}\n{data["timeStamp"]}\n{data["nonceStr"]}\n{data["package"]}\n'
    serialization.load_pem_public_key(world.merchant.public_key_pem).verify(
        base64.b64decode(data['paySign']), signed.encode('utf-8'), padding.PKCS1v15(), hashes.SHA256())
    assert read_order(env, draft.id, 'prepay_id') == (data['prepay_id'],)
    assert sent == {
        'appid': world.app_id,
        'mchid': world.credentials['merchant_id'],
        'description': '午餐',
        'out_trade_no': draft.name,
        # Created at the clock's 12:00 UTC: payable until a minute before the stale deadline, Beijing time.
        'time_expire': '2024-03-01T20:04:00+08:00',
        'notify_url': server.url + '/api/wechat_pay_notify',
        'amount': {'total': 1990, 'currency': 'CNY'},
        'payer': {'openid': user.openid},
    }


@pytest.mark.parametrize('minutes, time_expire', [
    ('5', '2024-03-01T20:04:00+08:00'),
    ('30', '2024-03-01T20:29:00+08:00'),
])
def test_wechat_pay_takes_the_payment_until_a_minute_before_the_configured_stale_deadline(
    monkeypatch, clock, api, sims, user, draft, minutes, time_expire
):
    monkeypatch.setitem(config, 'stale_draft_minutes', minutes)
    assert pay_request(api, user, draft.id, description='午餐').json()['code'] == 200
    assert sims.wechat_pay.calls_to(JSAPI)[0].json()['time_expire'] == time_expire


def test_a_stale_draft_is_refused_by_wechat_pay_itself(clock, api, env, sims, user, draft):
    clock.shift(datetime.timedelta(minutes=5, seconds=1))

    reply = pay_request(api, user, draft.id, description='午餐').json()

    assert reply['code'] == 400
    assert reply['data']['code'] == 'PARAM_ERROR' and reply['message'] == reply['data']['message']
    assert 'order_id' not in reply['data']
    assert read_order(env, draft.id, 'prepay_id') == (False,)


def test_a_refusal_of_wechat_pay_reaches_the_front_end_as_it_came(api, env, sims, user, draft):
    reply = pay_request(api, user, draft.id).json()  # no description: WeChat Pay wants one

    refusal = sims.wechat_pay.calls_to(JSAPI)
    assert len(refusal) == 1
    assert reply == {'code': 400, 'message': reply['data']['message'], 'data': reply['data']}
    assert reply['data']['code'] == 'PARAM_ERROR' and 'description' in reply['message']
    assert read_order(env, draft.id, 'prepay_id') == (False,)
    assert log_titles(env).count('微信支付') == 2


def signed_by_another_key(body):
    timestamp, nonce = str(int(time.time())), 'forged-nonce'
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    signature = key.sign(f'{timestamp}\n{nonce}\n{body}\n'.encode(), padding.PKCS1v15(), hashes.SHA256())
    return {'Wechatpay-Timestamp': timestamp, 'Wechatpay-Nonce': nonce,
            'Wechatpay-Signature': base64.b64encode(signature).decode()}


@pytest.mark.parametrize('headers', [signed_by_another_key, lambda body: {'Wechatpay-Signature': 'not-base64!'}],
                         ids=['another_key', 'garbage'])
def test_an_answer_not_signed_by_wechat_pay_is_refused(api, env, sims, user, draft, headers):
    body = '{"prepay_id": "wx-forged"}'
    sims.wechat_pay.script(JSAPI, Answer(body=body, content_type='application/json', headers=headers(body)))

    reply = pay_request(api, user, draft.id, description='午餐').json()

    assert reply['code'] == 400 and reply['data'] == {}
    assert read_order(env, draft.id, 'prepay_id') == (False,)


def test_no_secret_reaches_a_reply_or_the_log(api, env, world, user, draft):
    reply = pay_request(api, user, draft.id, description='午餐')

    with env() as e:
        texts = [reply.text, *e['api.log'].search([]).mapped('text')]
    secrets = [world.credentials['apiv3_key'], world.app_secret, user.token,
               world.merchant.private_key_file.read_text().splitlines()[1]]
    assert not [secret for secret in secrets for text in texts if secret in text]


# -- post_change_sale_order_state --------------------------------------------
def change_state(api, order_id):
    return api.post('/api/post_change_sale_order_state', data={'order_id': order_id}).json()


def placements(sims, order):
    return [call for call in sims.agent.calls_to(AUTO_ORDER) if call.json()['orderno'] == order.name]


def test_a_paid_draft_becomes_paid_and_is_placed(api, env, sims, user, make_order, product):
    order = make_order(user, lines=[{'product_id': product.id, 'unit_price': 19.9}], is_paid=True)

    assert change_state(api, order.id) == {'code': 200, 'state': 'paid', 'message': 'success'}

    assert read_order(env, order.id, 'state') == ('paid',)
    assert len(placements(sims, order)) == 1
    assert change_state(api, order.id) == {'code': 200, 'state': 'paid', 'message': 'success'}
    assert len(placements(sims, order)) == 1


def test_a_draft_not_yet_confirmed_by_wechat_pay_is_left_alone(api, env, sims, draft):
    assert change_state(api, draft.id) == {}

    assert read_order(env, draft.id, 'state') == ('draft',)
    assert placements(sims, draft) == []


@pytest.mark.parametrize('order_id', [999999, 10 ** 20], ids=['no such order', 'beyond any id'])
def test_the_state_of_an_order_that_does_not_exist_is_left_alone(api, sims, order_id):
    assert change_state(api, order_id) == {}
    assert sims.agent.calls == []


@pytest.mark.parametrize(
    'state, reply',
    [(state, {'code': 200, 'state': state, 'message': 'success'}) for state in ('paid', 'pick', 'done', 'fail')]
    + [('cancel', {})],
)
def test_an_order_past_draft_is_not_placed_again_and_a_placed_one_answers_success(
        api, env, sims, user, make_order, product, state, reply):
    order = make_order(user, lines=[{'product_id': product.id, 'unit_price': 8.0}], state=state, is_paid=True)

    assert change_state(api, order.id) == reply

    assert read_order(env, order.id, 'state') == (state,)
    assert placements(sims, order) == []


def test_an_unknown_order_is_left_alone(api, sims):
    assert change_state(api, 999999) == {}
    assert sims.agent.calls == []


def test_a_failed_placing_keeps_the_order_paid_and_is_logged(api, env, sims, user, make_order, product):
    order = make_order(user, lines=[{'product_id': product.id, 'unit_price': 19.9}], is_paid=True)
    sims.agent.script(AUTO_ORDER, {'code': -1, 'msg': '库存不足'})

    assert change_state(api, order.id) == {'code': 200, 'state': '', 'data': []}
    with env() as e:
        lines = e['sale.order'].browse(order.id).line_ids.ids

    assert read_order(env, order.id, 'state') == ('paid',)
    with env() as e:
        failures = e['api.log'].search([('title', '=', '卡券下单失败')])
        assert failures.mapped('role') == ['卡券下单失败']
        assert failures.text == f'订单 {order.name} 下单失败的明细: {lines[0]}'
