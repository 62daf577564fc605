"""WeChat Pay's payment and refund notifications, decrypted with the APIv3 key (real AES-GCM)."""
import datetime
import json

import pytest

from cryptography.hazmat.primitives.asymmetric import rsa

from simulators.wechat_pay import REFUNDS, build_notification, sign, tampered

AUTO_ORDER = '/ruvoautoorder.aspx'
PAID = {'code': 'SUCCESS', 'message': '成功'}
TRANSACTION_ID = '4200002024030112345678901234'


@pytest.fixture
def draft(make_order, make_product, user):
    product = make_product()
    return make_order(user, lines=[{'product_id': product.id, 'unit_price': 19.9}])


def payment_resource(sims, out_trade_no, trade_state='SUCCESS', total=1990):
    return {
        'appid': sims.wechat.app_id,
        'mchid': sims.wechat_pay.mchid,
        'out_trade_no': out_trade_no,
        'transaction_id': TRANSACTION_ID,
        'trade_type': 'JSAPI',
        'trade_state': trade_state,
        'amount': {'total': total, 'payer_total': total, 'currency': 'CNY', 'payer_currency': 'CNY'},
    }


def payment_notification(sims, name, trade_state='SUCCESS', **changes):
    return sims.wechat_pay.notification_for({**payment_resource(sims, name, trade_state), **changes})


def refund_notification(sims, out_refund_no, refund_status='SUCCESS'):
    return sims.wechat_pay.notification_for(
        {'out_refund_no': out_refund_no, 'refund_status': refund_status},
        event_type=f'REFUND.{refund_status}', summary='退款', original_type='refund',
    )


def payment_fields(env, order):
    with env() as e:
        record = e['sale.order'].browse(order.id)
        return record.is_paid, record.transaction_id, record.pay_time, record.state


def log_titles(env):
    with env() as e:
        return e['api.log'].search([]).mapped('title')


def placements(sims, order):
    return [call for call in sims.agent.calls_to(AUTO_ORDER) if call.json()['orderno'] == order.name]


def notify(api, body, sims):
    return api.post_notification('/api/wechat_pay_notify', body, sims.wechat_pay)


# -- payment ------------------------------------------------------------------
def test_a_payment_of_a_draft_is_recorded_and_places_the_order(clock, api, env, sims, draft):
    response = notify(api, payment_notification(sims, draft.name), sims)

    assert (response.status_code, response.json()) == (200, PAID)
    assert payment_fields(env, draft) == (True, TRANSACTION_ID, datetime.datetime(2024, 3, 1, 12, 0), 'paid')
    assert len(placements(sims, draft)) == 1
    assert log_titles(env).count('微信支付回调') == 1


def test_the_payment_time_is_stored_in_utc_whatever_the_servers_zone(clock, api, env, sims, draft, server_zone):
    notify(api, payment_notification(sims, draft.name), sims)
    assert payment_fields(env, draft)[2] == datetime.datetime(2024, 3, 1, 12, 0)


def test_a_redelivered_notification_changes_nothing(clock, api, env, sims, draft):
    body = payment_notification(sims, draft.name)
    notify(api, body, sims)
    first = payment_fields(env, draft)
    clock.shift(datetime.timedelta(minutes=1))

    assert notify(api, body, sims).json() == PAID

    assert payment_fields(env, draft) == first
    assert len(placements(sims, draft)) == 1


@pytest.mark.parametrize('state', ['done', 'fail'])
def test_a_payment_of_an_order_past_draft_is_recorded_without_placing_it(api, env, sims, draft, state):
    with env() as e:
        e['sale.order'].browse(draft.id).write({'state': state})

    assert notify(api, payment_notification(sims, draft.name), sims).json() == PAID

    is_paid, _, _, recorded_state = payment_fields(env, draft)
    assert (is_paid, recorded_state) == (True, state)
    assert placements(sims, draft) == []
    assert sims.wechat_pay.calls_to(REFUNDS) == []


def test_a_payment_that_comes_after_the_cancel_is_refunded_in_full_once(api, env, sims, draft):
    with env() as e:
        e['sale.order'].browse(draft.id).write({'state': 'cancel'})
    sims.wechat_pay.add_transaction(draft.name, 1990, transaction_id=TRANSACTION_ID)
    body = payment_notification(sims, draft.name)

    assert notify(api, body, sims).json() == PAID
    assert notify(api, body, sims).json() == PAID

    assert payment_fields(env, draft)[0::3] == (True, 'cancel')
    assert placements(sims, draft) == []
    [refund_call] = sims.wechat_pay.calls_to(REFUNDS)
    with env() as e:
        [refund] = e['sale.refund.order'].search([('sale_order_id', '=', draft.id)]).read(['name'])
        assert e['api.log'].search([('title', '=', '已取消订单收到支付，全额退款')])
    assert refund_call.json()['out_refund_no'] == refund['name']
    assert refund_call.json()['amount'] == {'refund': 1990, 'total': 1990, 'currency': 'CNY'}
    sims.wechat_pay.refund_notify(refund['name'])
    assert refund_state(env, (refund['id'], refund['name'])) == 'done'


@pytest.mark.parametrize('trade_state', ['NOTPAY', 'CLOSED', 'PAYERROR', 'REFUND'])
def test_another_trade_state_is_logged_and_changes_nothing(api, env, sims, draft, trade_state):
    assert notify(api, payment_notification(sims, draft.name, trade_state), sims).json() == PAID

    assert payment_fields(env, draft) == (False, False, False, 'draft')
    assert log_titles(env) == ['微信支付回调']


@pytest.mark.parametrize('changes', [
    pytest.param({'out_trade_no': 'NOSUCHORDER01'}, id='unknown order'),
    pytest.param({'amount': {'total': 1, 'payer_total': 1, 'currency': 'CNY'}}, id='1 fen'),
    pytest.param({'mchid': '1900000109'}, id='foreign mchid'),
    pytest.param({'appid': 'wx0000000000000000'}, id='foreign appid'),
])
def test_a_genuine_notification_that_does_not_fit_the_order_changes_nothing_and_is_logged(
    api, env, sims, draft, changes
):
    assert notify(api, payment_notification(sims, draft.name, **changes), sims).json() == PAID

    assert payment_fields(env, draft) == (False, False, False, 'draft')
    assert placements(sims, draft) == []
    assert log_titles(env) == ['微信支付回调', '支付通知不符']


def test_a_failed_placing_still_acknowledges_the_payment(api, env, sims, draft):
    sims.agent.script(AUTO_ORDER, {'code': -1, 'msg': '库存不足'})

    assert notify(api, payment_notification(sims, draft.name), sims).json() == PAID

    is_paid, _, _, state = payment_fields(env, draft)
    assert (is_paid, state) == (True, 'paid')
    assert '卡券下单失败' in log_titles(env)
    with env() as e:
        assert e['sale.order'].browse(draft.id).line_ids.mapped('detail_state') == ['fail']


@pytest.fixture
def refund(env, draft, user):
    with env() as e:
        record = e['sale.refund.order'].create({'sale_order_id': draft.id, 'ruvo_user_id': user.id})
        return record.id, record.name


def refund_state(env, refund):
    with env() as e:
        return e['sale.refund.order'].browse(refund[0]).state


# -- notifications that are not WeChat Pay's ------------------------------------
def not_base64(notification):
    """The notification with a character outside the Base64 alphabet in front of its ciphertext."""
    resource = notification['resource']
    return {**notification, 'resource': {**resource, 'ciphertext': '!' + resource['ciphertext']}}


def without(notification, field):
    """The notification without ``field`` in its resource."""
    resource = notification['resource']
    return {**notification, 'resource': {key: value for key, value in resource.items() if key != field}}


def with_ciphertext(notification, ciphertext):
    return {**notification, 'resource': {**notification['resource'], 'ciphertext': ciphertext}}


def another_key(sims, resource, original_type):
    """Sealed with an APIv3 key that is not the configured one (as after a key rotation)."""
    return build_notification('k' * 32, resource, event_type='X', summary='X', original_type=original_type)


PAYMENT_BODIES = {
    'ciphertext altered': lambda sims, name: tampered(payment_notification(sims, name), 'ciphertext'),
    'tag altered': lambda sims, name: tampered(payment_notification(sims, name), 'tag'),
    'another APIv3 key': lambda sims, name: another_key(sims, payment_resource(sims, name), 'transaction'),
    'ciphertext not base64': lambda sims, name: not_base64(payment_notification(sims, name)),
    'without trade state': lambda sims, name: sims.wechat_pay.notification_for(
        {key: value for key, value in payment_resource(sims, name).items() if key != 'trade_state'}),
    'resource not an object': lambda sims, name: build_notification(
        sims.wechat_pay.apiv3_key, 'mchid appid out_trade_no transaction_id trade_state amount', event_type='X', summary='X', original_type='transaction'),
    'no resource': lambda sims, name: {'id': 'x', 'event_type': 'TRANSACTION.SUCCESS'},
    'not JSON': lambda sims, name: 'SUCCESS',
    'resource a text': lambda sims, name: {**payment_notification(sims, name), 'resource': 'x'},
    'without nonce': lambda sims, name: without(payment_notification(sims, name), 'nonce'),
}
REFUND_BODIES = {
    'ciphertext altered': lambda sims, name: tampered(refund_notification(sims, name), 'ciphertext'),
    'tag altered': lambda sims, name: tampered(refund_notification(sims, name), 'tag'),
    'another APIv3 key': lambda sims, name: another_key(
        sims, {'out_refund_no': name, 'refund_status': 'SUCCESS'}, 'refund'),
    'ciphertext not base64': lambda sims, name: not_base64(refund_notification(sims, name)),
    'ciphertext a number': lambda sims, name: with_ciphertext(refund_notification(sims, name), 5),
}


def post_body(api, sims, path, body):
    text = body if isinstance(body, str) else json.dumps(body, ensure_ascii=False)
    return api.post_raw(path, text.encode(), content_type='application/json',
                        headers=sims.wechat_pay.signed_headers(text))


@pytest.mark.parametrize('kind', PAYMENT_BODIES)
def test_a_payment_notification_that_is_not_wechat_pays_is_refused_for_redelivery_and_logged(
    api, env, sims, draft, kind
):
    response = post_body(api, sims, '/api/wechat_pay_notify', PAYMENT_BODIES[kind](sims, draft.name))

    assert (response.status_code, response.json()) == (400, {'code': 'FAIL', 'message': '失败'})
    assert payment_fields(env, draft) == (False, False, False, 'draft')
    assert log_titles(env) == ['微信通知无法解密或格式不符']


@pytest.mark.parametrize('kind', REFUND_BODIES)
def test_a_refund_notification_that_is_not_wechat_pays_is_refused_for_redelivery(api, env, sims, refund, kind):
    response = post_body(api, sims, '/api/wechat_refund_notify', REFUND_BODIES[kind](sims, refund[1]))

    assert (response.status_code, response.json()) == (400, {'code': 'FAIL', 'message': '失败'})
    assert response.headers['Content-Type'].startswith('application/json')
    assert refund_state(env, refund) == 'draft'
    assert log_titles(env) == ['微信通知无法解密或格式不符']


def test_a_notification_without_associated_data_is_decrypted_with_none(api, env, sims, draft):
    body = build_notification(sims.wechat_pay.apiv3_key, payment_resource(sims, draft.name),
                              event_type='TRANSACTION.SUCCESS', summary='支付成功', original_type='')
    del body['resource']['associated_data']

    assert notify(api, body, sims).json() == PAID
    assert payment_fields(env, draft)[0] is True


# -- signatures -----------------------------------------------------------------
def forged(headers, body):
    """The headers signed by another key (a correct form, the serial WeChat Pay's)."""
    other = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    message = f"{headers['Wechatpay-Timestamp']}\n{headers['Wechatpay-Nonce']}\n{body}\n"
    return {**headers, 'Wechatpay-Signature': sign(other, message)}


SIGNATURES = {
    'no Wechatpay headers': lambda sims, headers, body: {},
    'no signature': lambda sims, headers, body: {k: v for k, v in headers.items() if k != 'Wechatpay-Signature'},
    'forged signature': lambda sims, headers, body: forged(headers, body),
    'signature of another body': lambda sims, headers, body: sims.wechat_pay.signed_headers(body + ' '),
    'timestamp of 2001': lambda sims, headers, body: {**headers, 'Wechatpay-Timestamp': '978307200'},
    'unknown serial': lambda sims, headers, body: {**headers, 'Wechatpay-Serial': 'PUB_KEY_ID_0114232' + '0' * 20},
    'another signature type': lambda sims, headers, body: {**headers, 'Wechatpay-Signature-Type': 'SM2-WITH-SM3'},
}


@pytest.mark.parametrize('kind', SIGNATURES)
@pytest.mark.parametrize('path', ['/api/wechat_pay_notify', '/api/wechat_refund_notify'])
def test_a_notification_wechat_pay_did_not_sign_is_refused_logged_and_records_nothing(
        api, env, sims, draft, refund, path, kind):
    body = json.dumps(payment_notification(sims, draft.name) if path.endswith('pay_notify')
                      else refund_notification(sims, refund[1]), ensure_ascii=False)
    headers = SIGNATURES[kind](sims, sims.wechat_pay.signed_headers(body), body)

    response = api.post_raw(path, body.encode(), content_type='application/json', headers=headers)

    assert (response.status_code, response.json()) == (401, {'code': 'FAIL', 'message': '失败'})
    assert payment_fields(env, draft) == (False, False, False, 'draft')
    assert refund_state(env, refund) == 'draft'
    assert log_titles(env) == ['微信通知签名验证失败']


def test_a_notification_five_minutes_old_is_still_taken(api, env, sims, draft, clock):
    body = payment_notification(sims, draft.name)
    text = json.dumps(body, ensure_ascii=False)
    headers = sims.wechat_pay.signed_headers(text)
    clock.shift(datetime.timedelta(minutes=5))

    response = api.post_raw('/api/wechat_pay_notify', text.encode(), content_type='application/json', headers=headers)
    assert response.json() == PAID
