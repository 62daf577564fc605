"""Staff refund a paid order, in whole or in part, through the WeChat Pay refund helper the customer's route uses."""
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from odoo.exceptions import UserError
from odoo.tools import config
from simulators import Answer
from simulators.wechat_pay import REFUNDS

TRANSACTION_ID = '4200000001202403017654321098'


@pytest.fixture
def paid_order(sims, server, user, make_order):
    """The user's order of 30 yuan, paid through WeChat Pay and served (the customer could no longer refund it)."""
    order = make_order(user, lines=[{'quantity': 2, 'unit_price': 15.0, 'pick_code': 'A1024', 'detail_state': 'success'}],
                       state='done',
                       is_paid=True, transaction_id=TRANSACTION_ID)
    sims.wechat_pay.add_transaction(order.name, 3000, transaction_id=TRANSACTION_ID)
    # WeChat Pay's refund notices come when a test delivers them
    sims.wechat_pay.auto_notify = False
    return order


def refunds_sent(sims):
    return [call.json()['amount']['refund'] for call in sims.wechat_pay.calls_to(REFUNDS)]


def refund(env, order, amount=None):
    with env() as e:
        record = e['sale.order'].browse(order.id).action_refund(amount)
        return record.name, record.state


def customer_list_entry(api, user):
    [entry] = api.post('/api/post_sale_order_list', data={'token': user.token}).json()['data']
    return entry['is_refunded'], entry['refunded_amount']


@pytest.mark.parametrize('order_change, amounts, refusal, sent', [
    ({}, [None], None, [3000]),
    ({}, ['12.5'], None, [1250]),
    ({}, ['10', 20.0], None, [1000, 2000]),
    ({}, ['20', '10.01'], 'more than the 10.00 yuan left to refund', [2000]),
    ({}, [None, None], 'refunded in full already', [3000]),
    ({}, ['0'], 'must be more than 0', []),
    ({}, [-5], 'must be more than 0', []),
    ({}, ['1.234'], 'more than 2 decimals', []),
    ({}, ['ten'], 'is not a number', []),
    ({}, ['NaN'], 'is not a number', []),
    ({}, ['１'], 'is not a number', []),
    ({}, ['١'], 'is not a number', []),
    ({'is_paid': False}, [None], 'was not paid by WeChat Pay', []),
    ({'transaction_id': False}, ['1'], 'was not paid by WeChat Pay', []),
], ids=['whole', 'part', 'two parts', 'over the rest', 'nothing left', 'zero', 'negative', '3 decimals',
        'not a number', 'NaN', 'fullwidth digit', 'Arabic-Indic digit', 'not paid', 'no WeChat Pay transaction'])
def test_staff_refund_at_most_what_was_paid_and_is_left(env, sims, paid_order, order_change, amounts, refusal, sent):
    with env() as e:
        e['sale.order'].browse(paid_order.id).write(order_change)
    *accepted, last = amounts
    for amount in accepted:
        refund(env, paid_order, amount)
    if refusal:
        with pytest.raises(UserError, match=refusal):
            refund(env, paid_order, last)
    else:
        refund(env, paid_order, last)
    assert refunds_sent(sims) == sent
    with env() as e:
        order = e['sale.order'].browse(paid_order.id)
        assert (order.refunded_amount, order.refundable_amount) == (
            sum(sent) / 100, (3000 - sum(sent)) / 100 if order.is_paid and order.transaction_id else 0)
        assert order.refund_ids.mapped('amount') == [fen / 100 for fen in sent]


def test_a_staff_refund_is_made_and_logged_as_the_customers_is(env, sims, server, paid_order, user):
    name, state = refund(env, paid_order, '12.5')
    assert state == 'draft'
    [call] = sims.wechat_pay.calls_to(REFUNDS)
    assert call.json() == {
        'transaction_id': TRANSACTION_ID, 'out_refund_no': name,
        'notify_url': server.url + '/api/wechat_refund_notify',
        'amount': {'refund': 1250, 'total': 3000, 'currency': 'CNY'},
    }
    with env() as e:
        record = e['sale.refund.order'].search([('name', '=', name)])
        assert (record.sale_order_id.id, record.ruvo_user_id.id, record.amount) == (paid_order.id, user.id, 12.5)
        [entry] = e['api.log'].search([('title', '=', '后台退款')])
        assert (entry.role, name in entry.text, '"amount": "12.50"' in entry.text) == ('微信', True, True)


def test_a_refund_wechat_pay_refuses_is_kept_failed_and_gives_its_amount_back(env, sims, paid_order):
    sims.wechat_pay.orders[paid_order.name].refunded = 2500  # refunded elsewhere, on the merchant platform
    with pytest.raises(UserError, match='WeChat Pay did not take the refund .*申请退款金额超过订单可退金额'):
        refund(env, paid_order, '10')
    with env() as e:
        order = e['sale.order'].browse(paid_order.id)
        assert (order.refund_ids.mapped('state'), order.refundable_amount) == (['fail'], 30.0)
        assert e['api.log'].search_count([('title', '=', '后台退款')]) == 1


@pytest.mark.parametrize('fault, state, left', [
    ('not sent', 'fail', 30.0),
    ('no answer', 'unknown', 20.0),
])
def test_a_refund_without_an_answer_is_of_unknown_outcome_and_counts(env, sims, monkeypatch, paid_order, fault, state, left):
    if fault == 'not sent':
        monkeypatch.setitem(config, 'wechat_pay_url', 'http://127.0.0.1:9')
    else:  # WeChat Pay may have made it
        monkeypatch.setitem(config, 'outside_timeout', 0.3)
        sims.wechat_pay.script(REFUNDS, Answer(json={}, delay=1.0))
    if state == 'fail':
        with pytest.raises(UserError, match='微信支付请求未能发出'):
            refund(env, paid_order, '10')
    else:
        assert refund(env, paid_order, '10')[1] == state
    with env() as e:
        order = e['sale.order'].browse(paid_order.id)
        assert (order.refund_ids.mapped('state'), order.refundable_amount) == ([state], left)


def test_the_dialog_offers_what_is_left_and_refunds_what_the_manager_leaves_in_it(env, sims, paid_order):
    refund(env, paid_order, '10')
    with env() as e:
        action = e['sale.order'].browse(paid_order.id).action_open_refund()
        assert (action['res_model'], action['target']) == ('sale.order.refund', 'new')
        dialog = e['sale.order.refund'].with_context(action['context']).create({})
        assert (dialog.sale_order_id.id, dialog.amount) == (paid_order.id, 20.0)
        dialog.amount = 7.5
        assert dialog.action_refund() == {'type': 'ir.actions.act_window_close'}
    assert refunds_sent(sims) == [1000, 750]


def test_the_dialog_does_not_open_on_an_order_with_nothing_left(env, sims, paid_order):
    refund(env, paid_order)
    with env() as e, pytest.raises(UserError, match='refunded in full already'):
        e['sale.order'].browse(paid_order.id).action_open_refund()


def test_refunds_at_once_never_pass_what_was_paid(env, sims, paid_order):
    start = threading.Barrier(6)

    def refund_at_once(_):
        start.wait()
        try:
            return refund(env, paid_order, '20')[1]
        except Exception as error:  # the other staff member's refund came first
            return type(error).__name__

    with ThreadPoolExecutor(6) as pool:
        outcomes = list(pool.map(refund_at_once, range(6)))
    assert outcomes.count('draft') == 1
    assert refunds_sent(sims) == [2000]
    with env() as e:
        order = e['sale.order'].browse(paid_order.id)
        assert (order.refunded_amount, len(order.refund_ids)) == (20.0, 1)


def test_the_customers_list_shows_the_staff_refund_until_wechat_pay_says_it_failed(api, env, sims, paid_order, user):
    name, _state = refund(env, paid_order, '12.5')
    assert customer_list_entry(api, user) == (True, 12.5)
    sims.wechat_pay.refund_notify(name)
    assert refund_state(env, name) == 'done'
    assert customer_list_entry(api, user) == (True, 12.5)

    closed, _state = refund(env, paid_order, '17.5')
    assert customer_list_entry(api, user) == (True, 30.0)
    for _ in range(2):  # a notice delivered twice gives the amount back once
        sims.wechat_pay.refund_notify(closed, 'CLOSED')
    assert refund_state(env, closed) == 'fail'
    assert customer_list_entry(api, user) == (True, 12.5)
    with env() as e:
        assert e['sale.order'].browse(paid_order.id).refundable_amount == 17.5


def refund_state(env, name):
    with env() as e:
        return e['sale.refund.order'].search([('name', '=', name)]).state


# -- the command -----------------------------------------------------------------------------

def test_the_refund_command_refunds_through_the_same_method(ruvo, env, sims, paid_order):
    with env() as e:
        name = e['sale.order'].browse(paid_order.id).name
    part = ruvo('refund', name, '--amount', '12.5')
    assert part.returncode == 0, part.stderr
    rest = ruvo('refund', name)
    assert rest.returncode == 0, rest.stderr
    with env() as e:
        first, second = e['sale.order'].browse(paid_order.id).refund_ids.mapped('name')
    assert part.stdout == (f'refund {first} of order {name}: 12.50 yuan, Requested;'
                           ' 12.50 of 30.00 yuan refunded or being refunded\n')
    assert f'refund {second} of order {name}: 17.50 yuan' in rest.stdout
    assert refunds_sent(sims) == [1250, 1750]


@pytest.mark.parametrize('args, message', [
    (['RV0000'], "ruvo: no order 'RV0000'"),
    (['{name}', '--amount', '30.01'], 'ruvo: 30.01 yuan is more than the 30.00 yuan left to refund on order {name}'),
    (['{name}', '--amount', '1.005'], 'ruvo: The refund amount 1.005 has more than 2 decimals'),
], ids=['no such order', 'too much', '3 decimals'])
def test_the_refund_command_refuses_in_one_line(ruvo, env, sims, paid_order, args, message):
    with env() as e:
        name = e['sale.order'].browse(paid_order.id).name
    done = ruvo('refund', *[arg.format(name=name) for arg in args])
    assert (done.returncode, done.stdout, done.stderr) == (1, '', message.format(name=name) + '\n')
    assert sims.wechat_pay.calls_to(REFUNDS) == []
