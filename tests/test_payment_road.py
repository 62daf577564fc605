"""The road of a paid order through the simulators: draft, prepayment, notification, paid, placed."""
import json
import threading
from concurrent.futures import ThreadPoolExecutor

import psycopg
import pytest
import requests

from odoo.tools import config

from tests.support.database import chosen_kind

AUTO_ORDER = '/ruvoautoorder.aspx'
PAID = {'code': 'SUCCESS', 'message': '成功'}


@pytest.fixture
def draft(make_order, make_product, user):
    product = make_product()
    return make_order(user, lines=[{'product_id': product.id, 'unit_price': 19.9}])


@pytest.fixture
def prepaid(api, user, draft):
    """The draft with a JSAPI prepayment at WeChat Pay."""
    reply = api.post_json('/api/wechat_jsapi_payment',
                          {'token': user.token, 'order_id': draft.id, 'description': '午餐'}).json()
    assert reply['code'] == 200
    return draft


def change_state(api, order):
    return api.post('/api/post_change_sale_order_state', data={'order_id': order.id}).json()


def placed_order(env, sims, order):
    """The order's state, its payment and how often the agent was asked to place it."""
    with env() as e:
        record = e['sale.order'].browse(order.id)
        placings = [c for c in sims.agent.calls_to(AUTO_ORDER) if c.json()['orderno'] == order.name]
        return record.state, record.is_paid, record.transaction_id, record.line_ids.mapped('detail_state'), len(
            placings)


def paid_at_wechat_pay(sims, order):
    return sims.wechat_pay.orders[order.name].transaction_id


def test_a_payment_notified_before_the_front_end_call_is_placed_once(api, env, sims, prepaid):
    delivery = sims.wechat_pay.pay(prepaid.name)

    assert delivery.acknowledged and len(delivery.attempts) == 1
    assert placed_order(env, sims, prepaid) == ('paid', True, paid_at_wechat_pay(sims, prepaid), ['wait'], 1)
    assert change_state(api, prepaid) == {'code': 200, 'state': 'paid', 'message': 'success'}
    assert placed_order(env, sims, prepaid)[-1] == 1


def test_a_payment_notified_after_the_front_end_call_is_still_placed_once(api, env, sims, prepaid):
    assert change_state(api, prepaid) == {}
    assert placed_order(env, sims, prepaid)[:2] == ('draft', False)

    assert sims.wechat_pay.pay(prepaid.name).acknowledged

    assert placed_order(env, sims, prepaid) == ('paid', True, paid_at_wechat_pay(sims, prepaid), ['wait'], 1)


def test_a_notification_racing_the_front_end_call_places_once(api, env, sims, prepaid):
    start = threading.Barrier(2)

    def front_end():
        start.wait()
        return change_state(api, prepaid)

    def wechat_pay():
        start.wait()
        return sims.wechat_pay.pay(prepaid.name)

    with ThreadPoolExecutor(2) as pool:
        answer, delivery = pool.submit(front_end), pool.submit(wechat_pay)
        answer, delivery = answer.result(), delivery.result()

    assert delivery.acknowledged
    assert answer in ({}, {'code': 200, 'state': 'paid', 'message': 'success'})
    state, *_, placings = placed_order(env, sims, prepaid)
    assert (state, placings) == ('paid', 1)


# -- twenty deliveries at once (PostgreSQL) -----------------------------------
COUNT_PAYMENT_WRITES = '''
CREATE TABLE payment_writes (order_id integer);
CREATE FUNCTION count_payment_write() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN INSERT INTO payment_writes VALUES (NEW.id); RETURN NEW; END $$;
CREATE TRIGGER count_payment_write AFTER UPDATE OF transaction_id, is_paid, pay_time ON sale_order
FOR EACH ROW EXECUTE FUNCTION count_payment_write();
'''
FORGET_PAYMENT_WRITES = '''
DROP TRIGGER count_payment_write ON sale_order;
DROP FUNCTION count_payment_write();
DROP TABLE payment_writes;
'''


@pytest.fixture
def committed_payment_writes(registry):
    """Counts the committed writes of an order's payment fields (a trigger in the database)."""
    url = config['db_url'].replace('postgresql+psycopg://', 'postgresql://')
    with psycopg.connect(url, autocommit=True) as connection:
        connection.execute(COUNT_PAYMENT_WRITES)
        try:
            yield lambda: connection.execute('SELECT count(*) FROM payment_writes').fetchone()[0]
        finally:
            connection.execute(FORGET_PAYMENT_WRITES)


@pytest.mark.skipif(chosen_kind() != 'postgresql', reason='concurrent writers need PostgreSQL')
def test_twenty_deliveries_at_once_pay_and_place_the_order_once(server, env, sims, prepaid,
                                                              committed_payment_writes):
    text = json.dumps(sims.wechat_pay.payment_notification(prepaid.name))
    headers = {'Content-Type': 'application/json', **sims.wechat_pay.signed_headers(text)}
    start = threading.Barrier(20)

    def deliver(_):
        start.wait()
        return requests.post(server.url + '/api/wechat_pay_notify', data=text, headers=headers, timeout=60)

    with ThreadPoolExecutor(20) as pool:
        answers = list(pool.map(deliver, range(20)))

    assert [(a.status_code, a.json()) for a in answers] == [(200, PAID)] * 20
    assert committed_payment_writes() == 1
    assert placed_order(env, sims, prepaid) == ('paid', True, paid_at_wechat_pay(sims, prepaid), ['wait'], 1)
