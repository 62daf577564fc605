"""The refund request WeChat Pay receives: amounts in whole fen, signed, refused early when no amount."""
import pytest

REFUNDS = '/v3/refund/domestic/refunds'


@pytest.fixture
def paid(env, make_order, make_product, user, sims):
    """A paid order of 19.90 yuan that WeChat Pay knows, whose placing failed."""
    product = make_product()
    order = make_order(user, lines=[{'product_id': product.id, 'unit_price': 19.9, 'detail_state': 'fail'}],
                       state='paid', is_paid=True)
    order.transaction_id = sims.wechat_pay.add_transaction(order.name, total=1990)
    with env() as e:
        e['sale.order'].browse(order.id).write({'transaction_id': order.transaction_id})
    return order


def refund(api, user, order, **form):
    return api.post('/api/wechat_jsapi_refund', data={
        'token': user.token, 'id': order.id, 'out_trade_no': order.name, 'transaction_id': order.transaction_id,
        **form,
    }).json()


@pytest.mark.parametrize(('form', 'refunded'), [
    ({}, 1990),
    ({'amount': ''}, 1990),
    ({'amount': '12.5'}, 1250),
    ({'amount': '0.01'}, 1),
    ({'amount': '19.90'}, 1990),
])
def test_a_refund_is_asked_in_whole_fen_of_the_order(api, env, sims, server, user, paid, form, refunded):
    reply = refund(api, user, paid, **form)

    sent = sims.wechat_pay.calls_to(REFUNDS)[0].json()
    with env() as e:
        refund_order = e['sale.refund.order'].search([('sale_order_id', '=', paid.id)])
        name = refund_order.name
        assert refund_order.amount == refunded / 100
    assert sent == {
        'transaction_id': paid.transaction_id,
        'out_refund_no': name,
        'notify_url': server.url + '/api/wechat_refund_notify',
        'amount': {'refund': refunded, 'total': 1990, 'currency': 'CNY'},
    }
    assert reply['code'] == 200
    assert (reply['data']['out_refund_no'], reply['data']['status']) == (name, 'PROCESSING')


@pytest.mark.parametrize('amount', ['abc', '-1', '0', '0.00', '1.234', '12,5', ' 1', '1e3', 'NaN'])
def test_a_text_that_is_no_amount_is_refused_before_anything_is_sent(api, sims, user, paid, amount):
    reply = refund(api, user, paid, amount=amount)

    assert reply == {'code': 400, 'message': '退款金额无效', 'data': {'amount': amount}}
    assert sims.wechat_pay.calls == []


def test_a_refusal_of_wechat_pay_is_passed_on_and_refunds_nothing(api, env, sims, user, paid):
    sims.wechat_pay.orders[paid.name].refunded = 1990  # refunded elsewhere, by the merchant platform
    reply = refund(api, user, paid, amount='10')

    assert reply['code'] == 400
    assert reply['data']['code'] == 'INVALID_REQUEST' and reply['message'] == reply['data']['message']
    with env() as e:
        order = e['sale.order'].browse(paid.id)
        assert (order.refunded_fen, order.refund_ids.mapped('state')) == (0, ['fail'])


def test_the_refund_notification_completes_the_refund(api, env, sims, user, paid):
    name = refund(api, user, paid)['data']['out_refund_no']

    assert sims.wechat_pay.wait_refund_notified(name).acknowledged
    with env() as e:
        assert e['sale.refund.order'].search([('name', '=', name)]).state == 'done'
