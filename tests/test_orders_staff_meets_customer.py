"""Where a staff action meets a customer's: placing again, refunds while the agent may be making a meal, voids."""
import pytest

from odoo.exceptions import UserError
from odoo.sql import is_retryable
from simulators.wechat_pay import REFUNDS
from tests.support.records import STORE

TRANSACTION_ID = '4200000001202403011234567890'
REFUSED = {'code': 400, 'message': '订单不可退款', 'data': {}}


@pytest.fixture
def paid_order(env, sims, user, make_order, make_product):
    """A paid order of 22.50 yuan a line, WeChat Pay's transaction known, with lines in the given states."""
    def make(*line_states, state='paid'):
        burger = make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)
        lines = [{'product_id': burger.id, 'unit_price': 22.5, 'detail_state': line_state,
                  **({'pick_code': 'A1', 'phone': '13900000001', 'uuid': 'u-done'} if line_state == 'success' else {}),
                  **({'uuid': 'u-sent'} if line_state in ('wait', 'unconfirmed') else {})}
                 for line_state in line_states]
        order = make_order(user, lines=lines, state=state, is_paid=True, transaction_id=TRANSACTION_ID, **STORE)
        sims.wechat_pay.add_transaction(order.name, 2250 * len(lines), transaction_id=TRANSACTION_ID)
        return order
    return make


def line_states(env, order):
    with env() as e:
        return e['sale.order'].browse(order.id).line_ids.mapped('detail_state')


def order_state(env, order):
    with env() as e:
        return e['sale.order'].browse(order.id).state


def customer_refund(api, user, order):
    return api.post('/api/wechat_jsapi_refund', data={'token': user.token, 'id': order.id}).json()


def poll(api, user, order):
    return api.post('/api/post_pay_result', data={'token': user.token, 'order_id': order.id}).json()['data']


@pytest.mark.parametrize('placed, rolled_up, polled_in', [
    (('fail',), 'fail', 'paid'),
    (('success', 'fail'), 'done', 'pick'),
], ids=['every line failed', 'one line served'])
def test_a_line_placed_again_after_the_roll_up_gets_its_pickup_code_and_notice(
        api, env, sims, user, paid_order, placed, rolled_up, polled_in):
    order = paid_order(*placed, state=rolled_up)
    with env() as e:
        failed = e['sale.order'].browse(order.id).line_ids.filtered(lambda line: line.detail_state == 'fail')
        failed.action_retry_placing()
    assert order_state(env, order) == polled_in
    # meanwhile the customer asks for a refund: the agent is making the meal
    assert customer_refund(api, user, order) == REFUSED
    reply = poll(api, user, order)
    assert reply['state'] == 'done'
    assert line_states(env, order) == ['success'] * len(placed)
    assert len(sims.wechat.messages) == 1
    assert sims.wechat_pay.calls_to(REFUNDS) == []


@pytest.mark.parametrize('placed', [('wait',), ('unconfirmed',), ('fail', 'wait'), ('success', 'unconfirmed')])
def test_no_refund_while_a_line_may_be_at_the_agent_unless_staff_say_it_is_not(
        api, env, sims, user, paid_order, placed):
    order = paid_order(*placed)
    assert customer_refund(api, user, order) == REFUSED
    with env() as e, pytest.raises(UserError, match='agent may be making'):
        e['sale.order'].browse(order.id).action_refund()
    with env() as e:
        e['sale.order'].browse(order.id).line_ids.filtered(
            lambda line: line.detail_state in ('wait', 'unconfirmed')).action_mark_not_at_agent()
    if 'success' in placed:
        # a served line still keeps the customer from refunding; staff may refund the rest
        assert customer_refund(api, user, order) == REFUSED
        with env() as e:
            e['sale.order'].browse(order.id).action_refund(22.5)
    else:
        assert customer_refund(api, user, order)['code'] == 200
    assert len(sims.wechat_pay.calls_to(REFUNDS)) == 1


@pytest.mark.parametrize('state, refunded', [('fail', True), ('cancel', False)])
def test_a_line_of_a_refunded_or_cancelled_order_is_not_placed_again(api, env, sims, user, paid_order, state,
                                                                    refunded):
    order = paid_order('fail', state=state)
    if refunded:
        assert customer_refund(api, user, order)['code'] == 200
    with env() as e, pytest.raises(UserError, match='nothing was refunded'):
        e['sale.order'].browse(order.id).line_ids.action_retry_placing()
    assert line_states(env, order) == ['fail']
    assert sims.agent.orders == {}


def test_a_voucher_a_customer_spends_while_staff_void_it_stays_spent(api, env, user, make_product, make_coupon):
    burger = make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)
    voucher = make_coupon(product_id=burger.id, state='exchange', user=user)
    entry = {'coupon_id': [voucher.id], 'product_id': burger.id, 'num': 1}
    with pytest.raises(Exception) as refused:
        with env() as e:
            staff_view = e['ruvo.coupon'].browse(voucher.id)
            assert staff_view.state == 'exchange'  # the staff's form, read before the customer's order
            reply = api.post_json('/api/post_coupon_sale_order', {'token': user.token, 'type': 1, **STORE,
                                                                   'data': [entry]}).json()
            assert reply['code'] == 200
            staff_view.action_void()
    # refused, or (PostgreSQL) a concurrency failure after which the host runs the action again, and refuses it
    assert isinstance(refused.value, UserError) or is_retryable(refused.value)
    with env() as e:
        assert e['ruvo.coupon'].browse(voucher.id).state == 'done'
