"""The road of an order over HTTP, as the front-end and WeChat Pay travel it: the same
steps and the same checks on the stand-in and on a real Odoo 16.

Records are arranged and read through ``records``: ``create(model, values) -> id``,
``read(model, id, fields) -> dict``, ``search_read(model, domain, fields)`` and
``set_param(key, value)`` (the stand-in's environment, or Odoo's ``/jsonrpc``). ``Road.requests`` counts the requests the
service received, WeChat Pay's notifications included.
"""
from __future__ import annotations

import json
import time
from typing import Any

from simulators.agent import menu_entry
from tests.support.client import ApiClient
from tests.support.records import STORE

NOT_LOGGED_IN = {'code': 200, 'message': '用户未登录'}
UNAUTHORIZED = {'code': 401, 'message': '用户未登录'}
SUCCESS = {'code': 200, 'message': 'success'}
NICKNAME = '路上的人'
VOUCHER_CODE = 'ROAD00000001'
POSITION = {'lat': '31.2304', 'lng': '121.4737'}
USER_POSITION = {'user_lat': '31.2304', 'user_lng': '121.4737'}
MENU_QUERY = {'date': '2024-03-01', 'storecode': 'SH0001'}
AUTO_ORDER = '/ruvoautoorder.aspx'
WAIT_SECONDS = 30
# Values that differ between two drives of the road: fresh tokens, times, signatures, the
# ids that WeChat Pay and the agent make up, and record ids (other tests share a database).
DRAWN_FRESH = {'token', 'timestamp', 'timeStamp', 'nonceStr', 'signature', 'paySign', 'prepay_id', 'package',
               'transaction_id', 'refund_id', 'pick_code', 'create_date', 'create_time',
               'msgid', 'id', 'order_id', 'coupon_id', 'product_id', 'linkid', 'link_id', 'type'}


def comparable(value: Any) -> Any:
    """Replies (or one of them) with the values drawn afresh on every drive replaced by their type."""
    if isinstance(value, dict):
        return {key: type(item).__name__ if key in DRAWN_FRESH else comparable(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [comparable(item) for item in value]
    return value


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
        assert answer.headers['Access-Control-Allow-Origin'] == '*', path
        # A client of the API keeps no session: a reply sets no cookie.
        assert 'Set-Cookie' not in answer.headers, path
        reply = answer.json()
        self.replies.append((path, answer.status_code, reply))
        return reply

    def fails(self, path: str, status: int, form: dict | None = None, body: bytes | None = None,
              content_type: str = 'application/json') -> str:
        """A call the host answers with an error: its status, no CORS header; the answer's text."""
        self.requests += 1
        if body is None:
            answer = self.api.post(path, data=form or {})
        else:
            answer = self.api.post_raw(path, body, content_type=content_type)
        assert answer.status_code == status, (path, answer.status_code, answer.text[:500])
        assert not [name for name in answer.headers if name.lower().startswith('access-control-')], path
        self.replies.append((path, answer.status_code, None))
        return answer.text

    def notified(self, delivery: Any) -> None:
        """A notification WeChat Pay delivered to the service (tries counted)."""
        assert delivery.acknowledged, delivery.attempts
        self.requests += len(delivery.attempts)

    # -- the road -----------------------------------------------------------------------------

    def arrange(self) -> dict[str, int]:
        burgers = self.records.create('ruvo.product.type', {'name': '汉堡', 'number': 1})
        burger = self.records.create('ruvo.product', {'name': '牛肉汉堡', 'link_id': '1001', 'unit_price': 22.5,
                                                      'type_id': burgers})
        vouchers = [self.records.create('ruvo.coupon', {'code': VOUCHER_CODE, 'name': '兑换券', 'product_id': burger,
                                                        'start_date': '2024-01-01', 'state': 'draft'})
                    for _ in range(2)]
        self.records.set_param('token', self.sims.agent.issue_token())
        self.records.create('keyword.config', {'name': 'hot_search', 'keyword': '汉堡，薯条'})
        self.records.create('account.config', {'name': 'A1', 'ticket': 'T1', 'deviceid': 'D1'})
        self.sims.agent.set_menu([{'className': '汉堡', 'menuList': [menu_entry('1001', '牛肉汉堡', 2250)]}])
        return {'burger': burger, 'vouchers': vouchers}

    def drive(self) -> None:
        arranged = self.arrange()
        token = self.sign_in()
        self.redeem(token, arranged)
        self.catalogue(arranged)
        self.voucher_order(token, arranged)
        order = self.paid_order(token, arranged)
        self.refund(token, order)
        self.follow(token, order)
        self.refusals(token, arranged)
        self.test_routes()
        self.api.close()

    def sign_in(self) -> str:
        code = self.sims.wechat.issue_code(nickname=NICKNAME)
        reply = self.post('/api/post_user_login', {'code': code})
        assert (reply['code'], reply['message']) == (200, '登录用户成功')
        token = reply['data']['token']
        # A code signs in once: WeChat refuses it again.
        again = self.fails('/api/post_user_login', 400, {'code': code})
        assert json.loads(again) == {'code': 400, 'message': '登录凭证无效'}, again
        assert self.post('/api/post_user_token', {'token': token}) == {
            'code': 200, 'data': {'state': True}, 'message': 'success'}
        assert self.post('/api/post_user_token', {'token': 'no-such-token'}) == {
            'code': 200, 'data': {'state': False}, 'message': 'success'}
        assert self.post('/api/post_user_info', {'token': token}) == {
            'name': NICKNAME, 'code': 200, 'message': 'success'}
        assert self.post('/api/post_user_info', {'token': 'no-such-token'}) == NOT_LOGGED_IN
        assert self.post('/api/post_keyword_config', {'type': 'hot_search'}) == {
            'code': 200, 'data': ['汉堡', '薯条'], 'message': 'success'}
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

    def catalogue(self, arranged: dict) -> None:
        place = self.post('/api/post_city_name', POSITION)
        assert (place['code'], place['data']['city']) == (200, '上海市')
        cities = self.post('/api/post_ruvo_getcity', {})
        assert cities['code'] == 200 and cities['data']
        for path, form in [('/api/post_ruvo_store', {'cityname': '上海', 'gbcitycode': '310100', 'keyword': '',
                                                     **USER_POSITION}),
                           ('/api/post_ruvo_store_lbs', USER_POSITION)]:
            stores = self.post(path, form)
            assert (stores['code'], stores['message']) == (200, '获取店铺信息成功')
            assert all(store['distance'] >= 0 for store in stores['data'])
        menu = self.post('/api/post_menu_list', MENU_QUERY)
        assert (menu['code'], menu['message']) == (200, '获取菜单信息成功')
        assert [[child['product_id'] for child in group['children']] for group in menu['data']] == [
            [arranged['burger']]]
        assert self.post('/api/post_local_menu_list', MENU_QUERY) == {'code': 200, 'message': '同步菜单信息成功'}
        signed = self.post('/api/post_wx_config', {})
        assert signed['code'] == 200 and signed['data']['signature']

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
        # The agent refuses the meal, so that the order can be refunded: none is while the agent may make it.
        self.sims.agent.script(AUTO_ORDER, {'code': -1, 'msg': '库存不足'})
        self.notified(self.sims.wechat_pay.pay(order['name']))
        assert self.post('/api/post_order_is_paid', {'token': token, 'order_id': order['id']}) == {
            'code': 200, 'message': 'success'}
        assert self.post('/api/post_order_is_paid', {'token': 'no-such-token', 'order_id': order['id']}) == UNAUTHORIZED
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
        expected = (200, '订单已支付') if state in ('paid', 'pick', 'done', 'fail') else (400, '订单未支付')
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

    def refusals(self, token: str, arranged: dict) -> None:
        """Not signed in; the agent refusing the line of a voucher order: code 400 naming its
        product, the order kept; a missing field, JSON sent as a form and an entry without its
        vouchers: refused at the door naming the field, no order made."""
        for path, body in [('/api/create_sale_order', {'token': 'no-such-token', 'data': []}),
                           ('/api/wechat_jsapi_payment', {'token': 'no-such-token', 'order_id': 1})]:
            assert self.post(path, body=body) == NOT_LOGGED_IN
        for path in ('/api/post_search_user_coupon', '/api/post_sale_order_list', '/api/wechat_jsapi_refund'):
            assert self.post(path, {'token': 'no-such-token'}) == NOT_LOGGED_IN
        voucher = self.records.create('ruvo.coupon', {'code': 'ROAD00000002', 'name': '兑换券', 'state': 'exchange',
                                                      'product_id': arranged['burger'], 'start_date': '2024-01-01',
                                                      'ruvo_user_id': self.user_id(token)})
        self.sims.agent.script(AUTO_ORDER, {'code': -1, 'msg': '下单失败'})
        entry = {'coupon_id': [voucher], 'product_id': arranged['burger'], 'num': 1}
        basket = {'token': token, 'type': 1, **STORE, 'data': [entry]}
        refused = self.post('/api/post_coupon_sale_order', body=basket)
        assert refused['code'] == 400 and refused['message'].startswith('以下商品下单失败：'), refused
        [kept] = self.records.search_read('sale.order', [('id', '=', refused['order_id'])], ['state'])
        assert kept['state'] == 'paid'
        body = json.dumps(basket).encode()
        orders = self.records.search_read('sale.order', [], ['id'])
        for path, form, raw, content_type, field in (
            ('/api/post_city_name', {'lat': '31.2304'}, None, None, 'lng 缺少'),
            ('/api/create_sale_order', None, body, 'application/x-www-form-urlencoded', 'body 不是 JSON'),
            ('/api/create_sale_order', None, json.dumps({**basket, 'phone': '13800138000', 'data': [
                {'product_id': arranged['burger'], 'num': 1}]}).encode(), 'application/json', 'data[0].coupon_id 缺少'),
        ):
            answer = self.fails(path, 400, form, body=raw, content_type=content_type)
            assert json.loads(answer) == {'code': 400, 'message': f'请求参数错误: {field}'}, (path, answer)
        assert self.records.search_read('sale.order', [], ['id']) == orders

    def test_routes(self) -> None:
        assert self.post('/api/ruvo_auto_order', {}) == SUCCESS
        tested = self.post('/api/ruvo_test', {})
        assert (tested['code'], tested['message']) == (200, 'success')
        notice = self.post('/api/post_pick_message', {'openid': 'o-road'})
        assert (notice['errcode'], notice['errmsg']) == (0, 'ok')
        assert [message['touser'] for message in self.sims.wechat.messages][-1] == 'o-road'

    def user_id(self, token: str) -> int:
        [user] = self.records.search_read('ruvo.user', [('token', '=', token)], ['id'])
        return user['id']
