"""The JSAPI prepayment of an order, payable until shortly before its draft goes stale."""
import secrets
import time
from datetime import timedelta

from odoo.http import request

from ..local_time import local_aware
from ..settings import setting
from ..stale_drafts import stale_after
from ..wechat_app import wechat_app
from .signing import call, notify_url, order_named, sign

# WeChat Pay refuses payment this long before the cancel, so that no payment lands on a cancelled order.
PAYMENT_MARGIN = timedelta(minutes=1)


def wx_api_payment(description, amount, openid, order):
    """JSAPI prepayment of the order named ``order`` for ``amount`` fen, and what the front-end needs to pay it."""
    sale_order = order_named(order)
    appid = wechat_app(request.env).app_id
    expires = local_aware(sale_order.create_date + stale_after() - PAYMENT_MARGIN)
    payload = {
        'appid': appid,
        'mchid': setting('merchant_id'),
        'description': description,
        'out_trade_no': order,
        'time_expire': expires.isoformat(timespec='seconds'),
        'notify_url': notify_url('/api/wechat_pay_notify'),
        'amount': {'total': int(round(amount)), 'currency': 'CNY'},
        'payer': {'openid': openid},
    }
    result = call('POST', '/v3/pay/transactions/jsapi', payload)
    if result['code'] != 200:
        return result
    prepay_id = result['data']['prepay_id']
    time_stamp = str(int(time.time()))
    nonce_str = secrets.token_hex(16)
    package = f'prepay_id={prepay_id}'
    data = {
        'prepay_id': prepay_id,
        'appId': appid,
        'timeStamp': time_stamp,
        'nonceStr': nonce_str,
        'package': package,
        'signType': 'RSA',
        'paySign': sign(appid, time_stamp, nonce_str, package),
    }
    return {'code': 200, 'data': data}
