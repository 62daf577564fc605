"""The addon's scheduled actions, each on a fixed data set: what it takes, what it leaves, two at once."""
import datetime
import threading
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from odoo import Command
from odoo.tools import config

from odoo.addons.ruvo_api.helpers import fulfilment_poll, stale_drafts
from odoo.addons.ruvo_api.models import api_log
from simulators.agent import AUTO_ORDER, DONE_ORDER, placed
from simulators.wechat_pay import BY_OUT_TRADE_NO, OrderExpired
from tests.support.database import chosen_kind

CRON_FILE = Path(__file__).resolve().parent.parent / 'addons' / 'ruvo_api' / 'data' / 'ir_cron.xml'
STALE, FRESH = datetime.timedelta(minutes=6), datetime.timedelta(minutes=4)
on_postgresql = pytest.mark.skipif(chosen_kind() != 'postgresql', reason='concurrent writers need PostgreSQL')


@pytest.fixture
def burger(make_product):
    return make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)


def line(product, **values):
    return {'product_id': product.id, 'unit_price': product.unit_price, **values}


def order_states(env, order_id):
    """The order's state, its lines' states and its vouchers' states."""
    with env() as e:
        order = e['sale.order'].browse(order_id)
        return order.state, order.line_ids.mapped('detail_state'), order.line_ids.mapped('coupon_ids').mapped('state')


def twice_at_once(job):
    """Runs ``job()`` in two threads started together."""
    start = threading.Barrier(2)

    def run(_):
        start.wait()
        job()
    with ThreadPoolExecutor(2) as pool:
        list(pool.map(run, range(2)))


# -- the records ----------------------------------------------------------------------------

@pytest.mark.parametrize('xmlid', [record.get('id') for record in ET.parse(CRON_FILE).getroot().iter('record')])
def test_every_job_is_installed_active_and_runs_a_method_of_its_model(registry, env, xmlid):
    assert ET.parse(CRON_FILE).getroot().find('data').get('noupdate') == '1'
    with env() as e:
        job = e.ref(f'ruvo_api.{xmlid}')
        assert (job.active, job.numbercall, job.state) == (True, -1, 'code')
        method = job.code.removeprefix('model.').removesuffix('()')
        assert callable(getattr(e[job.model_id.model], method))


# -- stale drafts ---------------------------------------------------------------------------

@pytest.mark.parametrize('age, cancelled', [
    pytest.param(STALE, True, id='6 minutes'),
    pytest.param(datetime.timedelta(minutes=5), False, id='exactly 5 minutes'),
    pytest.param(FRESH, False, id='4 minutes'),
])
def test_an_unpaid_draft_is_cancelled_only_when_older_than_five_minutes(
    api, env, clock, run_job, user, burger, make_coupon, make_order, age, cancelled
):
    coupon = make_coupon(product_id=burger.id, state='done', user=user)
    order = make_order(user, lines=[line(burger, unit_price=0, coupon_ids=[Command.set([coupon.id])]), line(burger)])
    clock.shift(age)
    # The customer's list writes nothing: the scheduler cancels.
    [entry] = api.post('/api/post_sale_order_list', data={'token': user.token}).json()['data']
    assert entry['state'] == 'draft'
    run_job('ir_cron_cancel_stale_drafts')
    if cancelled:
        assert order_states(env, order.id) == ('cancel', ['cancel', 'cancel'], ['exchange'])
    else:
        assert order_states(env, order.id) == ('draft', ['wait', 'wait'], ['done'])
    with env() as e:
        assert e['ruvo.coupon'].browse(coupon.id).ruvo_user_id.id == user.id


@pytest.mark.parametrize('minutes, age, cancelled', [
    pytest.param('30', datetime.timedelta(minutes=31), True, id='31 of 30 minutes'),
    pytest.param('30', datetime.timedelta(minutes=29), False, id='29 of 30 minutes'),
    pytest.param('2', datetime.timedelta(minutes=3), True, id='3 of 2 minutes'),
])
def test_a_draft_goes_stale_after_the_configured_minutes(monkeypatch, env, clock, run_job, user, burger, make_order,
                                                         minutes, age, cancelled):
    monkeypatch.setitem(config, 'stale_draft_minutes', minutes)
    order = make_order(user, lines=[line(burger)])
    clock.shift(age)
    run_job('ir_cron_cancel_stale_drafts')
    assert order_states(env, order.id)[0] == ('cancel' if cancelled else 'draft')


@pytest.mark.parametrize('held, given_back', [('done', 'exchange'), ('void', 'void')])
def test_a_stale_draft_gives_back_only_the_vouchers_it_spent(env, clock, run_job, user, burger, make_coupon, make_order,
                                                             held, given_back):
    coupon = make_coupon(product_id=burger.id, state=held, user=user)
    order = make_order(user, lines=[line(burger, unit_price=0, coupon_ids=[Command.set([coupon.id])])])
    clock.shift(STALE)
    run_job('ir_cron_cancel_stale_drafts')
    assert order_states(env, order.id) == ('cancel', ['cancel'], [given_back])


@pytest.mark.parametrize('state, is_paid, lines', [
    ('draft', True, 1), ('paid', False, 1), ('pick', True, 1), ('draft', False, 0)])
def test_only_unpaid_drafts_are_cancelled_those_without_lines_too(
    env, clock, run_job, user, burger, make_order, state, is_paid, lines
):
    order = make_order(user, lines=[line(burger)] * lines, state=state, is_paid=is_paid)
    clock.shift(datetime.timedelta(hours=1))
    run_job('ir_cron_cancel_stale_drafts')
    assert order_states(env, order.id)[0] == ('cancel' if (state, is_paid) == ('draft', False) else state)


def test_a_run_takes_the_oldest_stale_drafts_up_to_its_batch(env, clock, run_job, user, burger, make_order,
                                                              monkeypatch):
    monkeypatch.setattr(stale_drafts, 'BATCH', 2)
    orders = [make_order(user, lines=[line(burger)]) for _ in range(3)]
    clock.shift(STALE)
    run_job('ir_cron_cancel_stale_drafts')
    assert [order_states(env, order.id)[0] for order in orders] == ['cancel', 'cancel', 'draft']
    run_job('ir_cron_cancel_stale_drafts')
    assert order_states(env, orders[2].id)[0] == 'cancel'


@pytest.fixture
def prepaid(api, user, burger, make_order):
    """A draft of 22.50 with a JSAPI prepayment at WeChat Pay."""
    order = make_order(user, lines=[line(burger)])
    reply = api.post_json('/api/wechat_jsapi_payment', {'token': user.token, 'order_id': order.id, 'description': '午餐'})
    assert reply.json()['code'] == 200
    return order


@pytest.mark.parametrize('at_wechat_pay, state, closed', [
    pytest.param('paid at 3:59', 'paid', False, id='paid'),
    pytest.param('unpaid', 'cancel', True, id='unpaid'),
    pytest.param('not answering', 'draft', False, id='WeChat Pay down'),
])
def test_wechat_pay_is_asked_before_a_stale_draft_with_a_prepayment_is_cancelled(
    api, env, sims, clock, run_job, prepaid, at_wechat_pay, state, closed
):
    query_path = BY_OUT_TRADE_NO + prepaid.name
    if at_wechat_pay == 'paid at 3:59':
        clock.shift(datetime.timedelta(minutes=3, seconds=59))
        late_notification = sims.wechat_pay.payment_notification(prepaid.name)
    elif at_wechat_pay == 'not answering':
        sims.wechat_pay.fail(query_path, 502)
    clock.move_to(datetime.datetime(2024, 3, 1, 12, 5, 1, tzinfo=datetime.timezone.utc))

    run_job('ir_cron_cancel_stale_drafts')

    assert order_states(env, prepaid.id)[0] == state
    assert bool(sims.wechat_pay.calls_to(query_path + '/close')) is closed
    if state == 'paid':
        with env() as e:
            assert e['sale.order'].browse(prepaid.id).line_ids.mapped('detail_state') == ['wait']
        # The notification that comes late changes nothing more.
        notified = api.post_notification('/api/wechat_pay_notify', late_notification, sims.wechat_pay)
        assert notified.json() == {'code': 'SUCCESS', 'message': '成功'}
        assert len(sims.agent.calls_to(AUTO_ORDER)) == 1
    if closed:
        with pytest.raises(OrderExpired):
            sims.wechat_pay.payment_notification(prepaid.name)


def test_a_close_wechat_pay_failed_is_sent_again_by_the_scheduler_and_then_cancels(
    env, sims, clock, run_job, prepaid
):
    close_path = BY_OUT_TRADE_NO + prepaid.name + '/close'
    sims.wechat_pay.fail(close_path, 500)
    clock.shift(STALE)
    run_job('ir_cron_cancel_stale_drafts')
    assert order_states(env, prepaid.id)[0] == 'draft'
    # the draft is the close's now: the next runs ask WeChat Pay nothing more about it
    run_job('ir_cron_cancel_stale_drafts')
    assert len(sims.wechat_pay.calls_to(BY_OUT_TRADE_NO + prepaid.name)) == 1
    clock.shift(datetime.timedelta(minutes=1))
    run_job('ir_cron_process_outside_calls')
    assert order_states(env, prepaid.id)[0] == 'cancel'
    assert len(sims.wechat_pay.calls_to(close_path)) == 2


@on_postgresql
def test_two_runs_at_once_close_each_draft_once(registry, env, sims, clock, user, burger, make_order, api):
    orders = []
    for _ in range(3):
        order = make_order(user, lines=[line(burger)])
        api.post_json('/api/wechat_jsapi_payment', {'token': user.token, 'order_id': order.id, 'description': '午餐'})
        orders.append(order)
    clock.shift(STALE)

    def job():
        with env() as e:
            e['sale.order']._cron_cancel_stale_drafts()
    twice_at_once(job)

    assert [order_states(env, order.id)[0] for order in orders] == ['cancel'] * 3
    for order in orders:
        assert len(sims.wechat_pay.calls_to(BY_OUT_TRADE_NO + order.name + '/close')) == 1


# -- pickup codes ---------------------------------------------------------------------------

@pytest.fixture
def waiting(user, burger, make_order, sims):
    """Paid orders placed as u1 (code A1 at the agent), u2 (no answer yet) and a draft's u3 (A3 at the agent)."""
    sims.agent.set_done_order('u1', placed('A1'))
    sims.agent.set_done_order('u3', placed('A3'))
    return [make_order(user, state='paid', is_paid=True, lines=[line(burger, uuid='u1')]),
            make_order(user, state='paid', is_paid=True, lines=[line(burger, uuid='u2')]),
            make_order(user, lines=[line(burger, uuid='u3')])]


def notices(sims):
    return [message['data']['keyword3']['value'] for message in sims.wechat.messages]


def test_pickup_codes_and_their_notice_come_without_the_customers_page(env, sims, run_job, waiting):
    run_job('ir_cron_fetch_pickup_codes')
    with env() as e:
        found = [(o.state, o.line_ids.detail_state, o.line_ids.pick_code) for o in e['sale.order'].browse(
            [order.id for order in waiting])]
    assert found == [('done', 'success', 'A1'), ('paid', 'wait', False), ('draft', 'wait', False)]
    assert notices(sims) == ['[A1]']
    assert [call.json()['uuid'] for call in sims.agent.calls_to(DONE_ORDER)] == ['u1', 'u2']
    run_job('ir_cron_fetch_pickup_codes')
    assert notices(sims) == ['[A1]']


def test_a_paid_line_never_placed_is_placed_by_the_poll_of_the_scheduler(env, sims, run_job, user, burger, make_order):
    order = make_order(user, state='paid', is_paid=True, lines=[line(burger)])
    run_job('ir_cron_fetch_pickup_codes')
    [auto] = sims.agent.orders.values()
    assert (auto.body['orderno'], auto.orderdetail is not None) == (order.name, True)
    # placed, then asked about at once: the agent gave its code
    assert order_states(env, order.id)[:2] == ('done', ['success'])


def test_the_poll_of_the_customer_and_the_scheduler_share_one_notice(api, env, sims, run_job, user, waiting):
    run_job('ir_cron_fetch_pickup_codes')
    reply = api.post('/api/post_pay_result', data={'token': user.token, 'order_id': waiting[0].id}).json()['data']
    assert (reply['state'], reply['data'][0]['pick_code']) == ('done', 'A1')
    assert notices(sims) == ['[A1]']


def test_a_run_asks_about_the_orders_waiting_longest_up_to_its_batch(env, sims, run_job, monkeypatch, waiting):
    monkeypatch.setattr(fulfilment_poll, 'BATCH', 1)
    run_job('ir_cron_fetch_pickup_codes')
    assert [call.json()['uuid'] for call in sims.agent.calls_to(DONE_ORDER)] == ['u1']


@on_postgresql
def test_two_runs_at_once_send_each_notice_once(env, sims, user, burger, make_order):
    for number in range(4):
        sims.agent.set_done_order(f'v{number}', placed(f'B{number}'))
        make_order(user, state='paid', is_paid=True, lines=[line(burger, uuid=f'v{number}')])

    def job():
        with env() as e:
            e['sale.order']._cron_fetch_pickup_codes()
    twice_at_once(job)

    assert sorted(notices(sims)) == ['[B0]', '[B1]', '[B2]', '[B3]']


# -- the API log ----------------------------------------------------------------------------

def test_old_api_log_entries_are_deleted_in_batches_and_the_rest_kept(env, clock, run_job, monkeypatch):
    monkeypatch.setattr(api_log, 'PRUNE_BATCH', 2)
    with env() as e:
        e['api.log'].search([]).unlink()
        e['ir.cron.trigger'].search([]).unlink()
        for title, age in [('old 1', 91), ('old 2', 100), ('old 3', 95), ('recent', 89)]:
            e['api.log'].create({'title': title, 'role': '前端', 'text': '',
                                 'time': datetime.datetime(2024, 3, 1, 12) - datetime.timedelta(days=age)})
    run_job('ir_cron_prune_api_log')
    with env() as e:
        assert sorted(e['api.log'].search([]).mapped('title')) == ['old 3', 'recent']
        # a full batch asks for another run soon
        assert e['ir.cron.trigger'].search([]).cron_id == e.ref('ruvo_api.ir_cron_prune_api_log')
    run_job('ir_cron_prune_api_log')
    with env() as e:
        assert e['api.log'].search([]).mapped('title') == ['recent']
