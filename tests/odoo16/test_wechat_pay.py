"""WeChat Pay on a real Odoo 16, with its requests 2.25: a payment is recorded only from a notification WeChat
Pay signed, and a partner's answer that is not JSON is answered 502."""
import json

import requests

from simulators import Answer
from simulators.agent import GET_CITY

TIMEOUT = 60
PAID = {'code': 'SUCCESS', 'message': '成功'}
FAIL = {'code': 'FAIL', 'message': '失败'}


def post_notification(odoo, text, headers):
    return requests.post(odoo.url + '/api/wechat_pay_notify', data=text.encode('utf-8'), timeout=TIMEOUT,
                         headers={'Content-Type': 'application/json', **headers})


def test_a_payment_is_recorded_from_the_notification_wechat_pay_signed_only(odoo, world, paid_order):
    pay = world.sims.wechat_pay
    odoo.fill_wxapi(world)
    order_id, name = paid_order(1990)
    odoo.call('sale.order', 'write', [order_id], {'is_paid': False, 'transaction_id': False})
    resource = {**pay.transaction_resource(pay.orders[name], 'SUCCESS'), 'appid': world.app_id}
    text = json.dumps(pay.notification_for(resource), ensure_ascii=False)
    signed = pay.signed_headers(text)

    for headers in ({}, {**signed, 'Wechatpay-Signature': pay.signed_headers(text + ' ')['Wechatpay-Signature']}):
        answer = post_notification(odoo, text, headers)
        assert (answer.status_code, answer.json()) == (401, FAIL)
    assert odoo.call('sale.order', 'read', [order_id], ['is_paid'])[0]['is_paid'] is False

    answer = post_notification(odoo, text, signed)
    assert (answer.status_code, answer.json()) == (200, PAID)
    [order] = odoo.call('sale.order', 'read', [order_id], ['is_paid', 'transaction_id'])
    assert (order['is_paid'], order['transaction_id']) == (True, resource['transaction_id'])


def test_a_partners_answer_that_is_not_json_is_answered_502(odoo, world):
    odoo.call('ir.config_parameter', 'set_param', 'token', world.sims.agent.issue_token())
    world.sims.agent.script(GET_CITY, Answer(body='<html>502 Bad Gateway</html>', content_type='text/html'))
    answer = requests.post(odoo.url + '/api/post_ruvo_getcity', timeout=TIMEOUT)
    assert (answer.status_code, answer.json()['code']) == (502, 502)
