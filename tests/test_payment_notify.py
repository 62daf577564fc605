"""WeChat Pay's payment and refund notifications, decrypted with the APIv3 key (real AES-GCM)."""
import datetime

import pytest

from simulators.wechat_pay import tampered

AUTO_ORDER = '/ruvoautoorder.aspx'
PAID = {'code': 'SUCCESS', 'message': '成功'}
TRANSACTION_ID = '4200002024030112345678901234'


@pytest.fixture
def draft(make_order, make_product, user):
    product = make_product()
    return make_order(user, lines=[{'product_id': product.id, 'unit_price': 19.9}])


def payment_notification(sims, out_trade_no, trade_state='SUCCESS'):
    return sims.wechat_pay.notification_for({
        'mchid': sims.wechat_pay.mchid,
        'out_trade_no': out_trade_no,
        'transaction_id': TRANSACTION_ID,
        'trade_type': 'JSAPI',
        'trade_state': trade_state,
        'amount': {'total': 1990, 'payer_total': 1990, 'currency': 'CNY', 'payer_currency': 'CNY'},
    })


def refund_notification(sims, out_refund_no):
    return sims.wechat_pay.notification_for(
        {'out_refund_no': out_refund_no, 'refund_status': 'SUCCESS'},
        event_type='REFUND.SUCCESS', summary='退款成功', original_type='refund',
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


def notify(api, body):
    return api.post_json('/api/wechat_pay_notify', body)


# -- payment ------------------------------------------------------------------
def test_a_payment_of_a_draft_is_recorded_and_places_the_order(clock, api, env, sims, draft):
    response = notify(api, payment_notification(sims, draft.name))

    assert (response.status_code, response.json()) == (200, PAID)
    assert payment_fields(env, draft) == (True, TRANSACTION_ID, datetime.datetime(2024, 3, 1, 12, 0), 'paid')
    assert len(placements(sims, draft)) == 1
    assert log_titles(env).count('微信支付回调') == 1


def test_the_payment_time_is_stored_in_utc_whatever_the_servers_zone(clock, api, env, sims, draft, server_zone):
    notify(api, payment_notification(sims, draft.name))
    assert payment_fields(env, draft)[2] == datetime.datetime(2024, 3, 1, 12, 0)


def test_a_redelivered_notification_changes_nothing(clock, api, env, sims, draft):
    body = payment_notification(sims, draft.name)
    notify(api, body)
    first = payment_fields(env, draft)
    clock.shift(datetime.timedelta(minutes=1))

    assert notify(api, body).json() == PAID

    assert payment_fields(env, draft) == first
    assert len(placements(sims, draft)) == 1


def test_a_payment_of_an_order_past_draft_is_recorded_without_placing_it(api, env, sims, draft):
    with env() as e:
        e['sale.order'].browse(draft.id).write({'state': 'cancel'})

    assert notify(api, payment_notification(sims, draft.name)).json() == PAID

    is_paid, _, _, state = payment_fields(env, draft)
    assert (is_paid, state) == (True, 'cancel')
    assert placements(sims, draft) == []


@pytest.mark.parametrize('trade_state', ['NOTPAY', 'CLOSED', 'PAYERROR', 'REFUND'])
def test_another_trade_state_is_logged_and_changes_nothing(api, env, sims, draft, trade_state):
    assert notify(api, payment_notification(sims, draft.name, trade_state)).json() == PAID

    assert payment_fields(env, draft) == (False, False, False, 'draft')
    assert log_titles(env) == ['微信支付回调']


@pytest.mark.parametrize('part', ['ciphertext', 'tag'])
def test_an_altered_payment_notification_is_acknowledged_unread(api, env, sims, draft, part):
    assert notify(api, tampered(payment_notification(sims, draft.name), part)).json() == PAID

    assert payment_fields(env, draft) == (False, False, False, 'draft')
    assert log_titles(env) == []


def test_a_payment_of_an_unknown_order_is_logged_and_acknowledged(api, env, sims, draft):
    assert notify(api, payment_notification(sims, 'NOSUCHORDER01')).json() == PAID

    assert payment_fields(env, draft)[0] is False
    assert log_titles(env) == ['微信支付回调']


def test_a_failed_placing_still_acknowledges_the_payment(api, env, sims, draft):
    sims.agent.script(AUTO_ORDER, {'code': -1, 'msg': '库存不足'})

    assert notify(api, payment_notification(sims, draft.name)).json() == PAID

    is_paid, _, _, state = payment_fields(env, draft)
    assert (is_paid, state) == (True, 'paid')
    assert '卡券下单失败' in log_titles(env)


# -- refund -------------------------------------------------------------------
@pytest.fixture
def refund(env, draft, user):
    with env() as e:
        record = e['sale.refund.order'].create({'sale_order_id': draft.id, 'ruvo_user_id': user.id})
        return record.id, record.name


def refund_state(env, refund):
    with env() as e:
        return e['sale.refund.order'].browse(refund[0]).state


@pytest.mark.parametrize('times', [1, 2])
def test_a_refund_notification_completes_the_refund(api, env, sims, refund, times):
    for _ in range(times):
        response = api.post_json('/api/wechat_refund_notify', refund_notification(sims, refund[1]))
        assert (response.status_code, response.json()) == (200, {'code': 'SUCCESS'})

    assert refund_state(env, refund) == 'done'
    assert log_titles(env) == ['微信退款回调'] * times


def test_a_refund_notification_for_an_unknown_refund_is_logged_and_acknowledged(api, env, sims, refund):
    response = api.post_json('/api/wechat_refund_notify', refund_notification(sims, 'NOSUCHREFUND1'))

    assert response.json() == {'code': 'SUCCESS'}
    assert refund_state(env, refund) == 'draft'
    assert log_titles(env) == ['微信退款回调']


@pytest.mark.parametrize('part', ['ciphertext', 'tag'])
def test_an_altered_refund_notification_is_refused_for_redelivery(api, env, sims, refund, part):
    response = api.post_json('/api/wechat_refund_notify', tampered(refund_notification(sims, refund[1]), part))

    assert (response.status_code, response.json()) == (400, {'code': 'FAIL', 'message': '失败'})
    assert response.headers['Content-Type'].startswith('application/json')
    assert refund_state(env, refund) == 'draft'
    assert log_titles(env) == []


# -- malformed notifications --------------------------------------------------
def not_base64(notification):
    """The notification with a character outside the Base64 alphabet in front of its ciphertext."""
    resource = notification['resource']
    return {**notification, 'resource': {**resource, 'ciphertext': '!' + resource['ciphertext']}}


def payment_not_base64(sims, draft, refund):
    return not_base64(payment_notification(sims, draft.name))


def refund_not_base64(sims, draft, refund):
    return not_base64(refund_notification(sims, refund[1]))


def payment_without_trade_state(sims, draft, refund):
    return sims.wechat_pay.notification_for({'out_trade_no': 'NOSUCHORDER01', 'transaction_id': TRANSACTION_ID})


@pytest.mark.parametrize('path, notification', [
    ('/api/wechat_pay_notify', payment_not_base64),
    ('/api/wechat_refund_notify', refund_not_base64),
    ('/api/wechat_pay_notify', payment_without_trade_state),
], ids=['payment ciphertext not base64', 'refund ciphertext not base64', 'payment without trade state'])
def test_a_malformed_notification_is_an_error_and_changes_nothing(api, env, sims, draft, refund, path, notification):
    assert api.post_json(path, notification(sims, draft, refund)).status_code == 500

    assert payment_fields(env, draft) == (False, False, False, 'draft')
    assert refund_state(env, refund) == 'draft'
