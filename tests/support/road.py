"""The road of an order over HTTP, as the front-end and WeChat Pay travel it: the same
steps and the same checks on the stand-in and on a real Odoo 16.

Records are arranged and read through ``records``: ``create(model, values) -> id``,
``read(model, id, fields) -> dict``, ``search_read(model, domain, fields)`` and
``set_param(key, value)`` (the stand-in's environment, or Odoo's ``/jsonrpc``). ``Road.requests`` counts the requests the
service received, WeChat Pay's notifications included.
"""
from __future__ import annotations

import time
from typing import Any

from tests.support.client import ApiClient
from tests.support.records import STORE

NOT_LOGGED_IN = {'code': 200, 'message': '用户未登录'}
NICKNAME = '路上的人'
VOUCHER_CODE = 'ROAD00000001'
POSITION = {'lat': '31.2304', 'lng': '121.4737'}
WAIT_SECONDS = 30


def wait_until(condition: Any) -> bool:
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


class Road:
    def __init__(self, base_url: str, records: Any, sims: Any) -> None:
        self.api = ApiClient(base_url)
        self.records = records
        self.sims = sims
        self.requests = 0
        self.replies: list[tuple[str, int, Any]] = []

    def post(self, path: str, form: dict | None = None, body: Any = None) -> Any:
        """One route call: form fields, or a raw JSON body; the reply's JSON."""
        self.requests += 1
        if body is None:
            answer = self.api.post(path, data=form or {})
        else:
            answer = self.api.post_json(path, body)
        assert answer.status_code == 200, (path, answer.status_code, answer.text[:500])
        assert answer.headers['Content-Type'].startswith('application/json'), path
        reply = answer.json()
        self.replies.append((path, answer.status_code, reply))
        return reply

    def notified(self, delivery: Any) -> None:
        """A notification WeChat Pay delivered to the service (tries counted)."""
        assert delivery.acknowledged, delivery.attempts
        self.requests += len(delivery.attempts)

    # -- the road -----------------------------------------------------------------------------

    def arrange(self) -> dict[str, int]:
        burger = self.records.create('ruvo.product', {'name': '牛肉汉堡', 'link_id': '1001', 'unit_price': 22.5})
        vouchers = [self.records.create('ruvo.coupon', {'code': VOUCHER_CODE, 'name': '兑换券', 'product_id': burger,
                                                        'start_date': '2024-01-01', 'state': 'draft'})
                    for _ in range(2)]
        self.records.set_param('token', self.sims.agent.issue_token())
        return {'burger': burger, 'vouchers': vouchers}

    def drive(self) -> None:
        arranged = self.arrange()
        token = self.sign_in()
        self.redeem(token, arranged)
        self.catalogue()
        self.voucher_order(token, arranged)
        order = self.paid_order(token, arranged)
        self.refund(token, order)
        self.follow(token, order)
        self.api.close()

    def sign_in(self) -> str:
        code = self.sims.wechat.issue_code(nickname=NICKNAME)
        reply = self.post('/api/post_user_login', {'code': code})
        assert (reply['code'], reply['message']) == (200, '登录用户成功')
        token = reply['data']['token']
        assert self.post('/api/post_user_token', {'token': token}) == {
            'code': 200, 'data': {'state': True}, 'message': 'success'}
        assert self.post('/api/post_user_token', {'token': 'no-such-token'}) == {
            'code': 200, 'data': {'state': False}, 'message': 'success'}
        assert self.post('/api/post_user_info', {'token': token}) == {
            'name': NICKNAME, 'code': 200, 'message': 'success'}
        assert self.post('/api/post_user_info', {'token': 'no-such-token'}) == NOT_LOGGED_IN
        return token

    def redeem(self, token: str, arranged: dict) -> None:
        assert self.post('/api/post_exchange_coupon', {'token': token, 'code': VOUCHER_CODE}) == {
            'code': 200, 'message': '兑换成功'}
        assert self.post('/api/post_exchange_coupon', {'token': token, 'code': VOUCHER_CODE}) == {
            'code': 400, 'message': '兑换券不存在或已兑换'}
        listed = self.post('/api/post_search_user_coupon', {'token': token})
        assert (listed['code'], listed['message']) == (200, '返回兑换券列表成功')
        assert sorted(entry['coupon_id'] for entry in listed['data']) == sorted(arranged['vouchers'])
        assert {(entry['code'], entry['product_name'], entry['start_date']) for entry in listed['data']} == {
            (VOUCHER_CODE, '牛肉汉堡', '2024-01-01')}
        assert self.post('/api/post_front_error_log', body={'title': '前端', 'log': 'road'}) == {
            'code': 200, 'message': '创建日志成功'}

    def catalogue(self) -> None:
        place = self.post('/api/post_city_name', POSITION)
        assert (place['code'], place['data']['city']) == (200, '上海市')
        cities = self.post('/api/post_ruvo_getcity', {})
        assert cities['code'] == 200 and cities['data']

    def voucher_order(self, token: str, arranged: dict) -> None:
        entry = {'coupon_id': [arranged['vouchers'][0]], 'product_id': arranged['burger'], 'num': 1}
        reply = self.post('/api/post_coupon_sale_order', body={'token': token, 'type': 1, **STORE, 'data': [entry]})
        order = self.records.read('sale.order', reply['order_id'], ['state', 'is_paid'])
        assert (order['state'], order['is_paid']) == ('paid', True)

    def paid_order(self, token: str, arranged: dict) -> dict:
        entry = {'coupon_id': [], 'product_id': arranged['burger'], 'num': 1, 'unit_price': 22.5}
        reply = self.post('/api/create_sale_order', body={'token': token, 'phone': '13800138000', 'type': 1,
                                                          **STORE, 'data': [entry]})
        assert (reply['code'], reply['message']) == (200, 'success')
        order = {'id': reply['order_id'], **self.records.read('sale.order', reply['order_id'], ['name', 'state'])}
        assert order['state'] == 'draft'
        payment = self.post('/api/wechat_jsapi_payment',
                            body={'token': token, 'order_id': order['id'], 'description': '午餐'})
        assert payment['code'] == 200 and payment['data']['prepay_id']
        self.notified(self.sims.wechat_pay.pay(order['name']))
        assert self.post('/api/post_order_is_paid', {'token': token, 'order_id': order['id']}) == {
            'code': 200, 'message': 'success'}
        assert self.post('/api/post_order_is_paid', {'token': 'no-such-token', 'order_id': order['id']}) == NOT_LOGGED_IN
        # The notification placed the order already: the front-end's call answers the same success.
        assert self.post('/api/post_change_sale_order_state', {'order_id': order['id']}) == {
            'code': 200, 'state': 'paid', 'message': 'success'}
        paid = self.records.read('sale.order', order['id'], ['state', 'is_paid', 'transaction_id'])
        assert (paid['state'], paid['is_paid']) == ('paid', True)
        return {**order, 'transaction_id': paid['transaction_id']}

    def follow(self, token: str, order: dict) -> None:
        poll = self.post('/api/post_pay_result', {'token': token, 'order_id': order['id']})['data']
        assert (poll['code'], poll['message']) == (200, '返回订单详情成功')
        assert [line['product_name'] for line in poll['data']] == ['牛肉汉堡']
        listed = self.post('/api/post_sale_order_list', {'token': token})
        assert listed['code'] == 200 and len(listed['data']) == 2
        details = self.post('/api/post_sale_order_list_line', {'token': token, 'order_id': order['id']})
        state = self.records.read('sale.order', order['id'], ['state'])['state']
        expected = (200, '订单已支付') if state == 'paid' else (400, '订单未支付')
        assert (details['code'], details['message'], details['data']['name']) == (*expected, order['name'])
        assert details['data']['state'] == poll['state'] == state
        assert (details['data']['is_refunded'], details['data']['refunded_amount']) == (True, 22.5)

    def refund(self, token: str, order: dict) -> None:
        """The whole paid order refunded before it is served."""
        reply = self.post('/api/wechat_jsapi_refund', {
            'token': token, 'id': order['id'], 'transaction_id': order['transaction_id'],
            'out_trade_no': order['name'], 'amount': '22.5'})
        assert (reply['code'], reply['data']['status']) == (200, 'PROCESSING')
        refund_name = reply['data']['out_refund_no']
        self.sims.wechat_pay.wait_refund_notified(refund_name)
        self.requests += 1
        assert wait_until(lambda: self.records.search_read(
            'sale.refund.order', [('name', '=', refund_name)], ['state'])[0]['state'] == 'done')

