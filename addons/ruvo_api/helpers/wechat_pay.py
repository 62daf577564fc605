"""WeChat Pay API v3, signed with the merchant key: the JSAPI prepayment, the query and close of
an order by its merchant number, the refund request and its query. Its answers and
notifications are believed only when WeChat Pay signed them (``wechat_pay_keys``).

``APIV3_KEY`` (the key that decrypts WeChat Pay's notifications) is read from the
configuration each time it is used, never when the addon is imported: Odoo imports an
addon that offers a command before it reads the configuration file (``odoo-bin server -c
FILE`` and every other sub-command).
"""
import base64
import functools
import json
import re
import secrets
import time
from datetime import timedelta, timezone
from decimal import Decimal
from urllib.parse import quote, urlsplit

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from odoo.http import request

from . import outside as requests
from .effects import commit
from .settings import setting
from .wechat_pay_keys import CERTIFICATES, decrypted_certificates, download_signed_by_itself, signed_by_wechat_pay

AUTH_SCHEMA = 'WECHATPAY2-SHA256-RSA2048'
REFUNDS = '/v3/refund/domestic/refunds'
CHINA_TIME = timezone(timedelta(hours=8))
# A draft is cancelled this long after its creation.
PAYMENT_WINDOW = timedelta(minutes=5)
# WeChat Pay refuses payment this long before the cancel, so that no payment lands on a cancelled order.
PAYMENT_MARGIN = timedelta(minutes=1)
YUAN_TEXT = re.compile(r'[0-9]+(\.[0-9]{1,2})?')  # ASCII digits only: \d takes any script's
REFUND_AMOUNT_REFUSED = '退款金额无效'
ANSWER_NOT_GENUINE = '微信支付应答签名验证失败'
NO_ANSWER = '微信支付无应答'
NOT_SENT = '微信支付请求未能发出'
WECHAT_PAY_FAILED = '微信支付暂时无法处理'


class ConfiguredKey:
    """A configured secret the way the controllers use it (``APIV3_KEY.encode('utf-8')``),
    read when it is used; unset, it fails that request with the host's error answer."""

    def __init__(self, key):
        self.key = key

    def encode(self, encoding='utf-8', errors='strict'):
        return setting(self.key).encode(encoding, errors)

    def __repr__(self):
        return f'<configured {self.key}>'


APIV3_KEY = ConfiguredKey('apiv3_key')


@functools.lru_cache(maxsize=4)
def merchant_key(path):
    with open(path, 'rb') as key_file:
        return serialization.load_pem_private_key(key_file.read(), password=None)


def sign(*fields):
    """Base64 RSA-SHA256 signature with the merchant key over the fields, one per line."""
    message = ''.join(field + '\n' for field in fields).encode('utf-8')
    key = merchant_key(setting('merchant_private_key_file'))
    return base64.b64encode(key.sign(message, padding.PKCS1v15(), hashes.SHA256())).decode('ascii')


def authorization(method, url, body):
    parts = urlsplit(url)
    path = parts.path + (f'?{parts.query}' if parts.query else '')
    timestamp = str(int(time.time()))
    nonce_str = secrets.token_hex(16).upper()
    signature = sign(method, path, timestamp, nonce_str, body)
    return (
        f'{AUTH_SCHEMA} mchid="{setting("merchant_id")}",nonce_str="{nonce_str}",'
        f'signature="{signature}",timestamp="{timestamp}",serial_no="{setting("merchant_serial_no")}"'
    )


def send(method, path, payload=None):
    """A request signed with the merchant key: WeChat Pay's response, or a refusal when it got none."""
    url = setting('wechat_pay_url').rstrip('/') + path
    body = json.dumps(payload, ensure_ascii=False) if payload is not None else ''
    try:
        return requests.request(
            method,
            url,
            data=body.encode('utf-8'),
            headers={
                'Authorization': authorization(method, url, body),
                'Content-Type': 'application/json',
                'Accept': 'application/json',
            },
            timeout=setting('outside_timeout'),
        )
    except requests.RequestException as error:
        return refusal(NOT_SENT if requests.never_reached(error) else NO_ANSWER, {})


def call(method, path, payload=None, env=None):
    """A signed request: {"code": 200, "data": answer}, or a refusal with WeChat Pay's message.

    A call that gets no answer (``NO_ANSWER``: it may have been carried out), is
    never sent (``NOT_SENT``), gets no genuine answer (``ANSWER_NOT_GENUINE``) or
    an answer that WeChat Pay failed (``WECHAT_PAY_FAILED``: a 5xx or 429) is a
    refusal too: whoever asked decides what that means for its records
    (``outcome_unknown``).
    """
    response = send(method, path, payload)
    if isinstance(response, dict):
        return response
    if not signed_by_wechat_pay(response.headers, response.content, env or request.env, fetch_certificates):
        return refusal(ANSWER_NOT_GENUINE, {})
    try:
        answer = response.json() if response.content else {}
    except ValueError:
        return refusal(ANSWER_NOT_GENUINE, {})
    if response.status_code >= 500 or response.status_code == 429:
        return refusal(WECHAT_PAY_FAILED, answer)
    if not response.ok:
        return refusal(answer.get('message'), answer)
    return {'code': 200, 'data': answer}


def outcome_unknown(result):
    """Whether a call's result leaves open whether WeChat Pay did what it was asked."""
    return result['code'] != 200 and result['message'] in (NO_ANSWER, ANSWER_NOT_GENUINE, WECHAT_PAY_FAILED)


def fetch_certificates():
    """WeChat Pay's platform certificates (serial -> PEM), or {} when its answer is not genuine."""
    response = send('GET', CERTIFICATES)
    if isinstance(response, dict) or not response.ok:
        return {}
    try:
        certificates = decrypted_certificates(response.json())
    except (ValueError, AttributeError):
        return {}
    return certificates if download_signed_by_itself(response.headers, response.content, certificates) else {}


def notification_is_genuine(httprequest, env):
    """Whether WeChat Pay signed this notification, with a key it names, in the last 5 minutes."""
    return signed_by_wechat_pay(httprequest.headers, httprequest.get_data(), env, fetch_certificates)


def refusal(message, data):
    return {'code': 400, 'message': message, 'data': data}


def fen(yuan):
    return int(round(yuan * 100))


def order_named(name, env=None):
    env = env or request.env
    return env['sale.order'].sudo().search([('name', '=', name)], limit=1).ensure_one()


def notify_url(path):
    return setting('notify_url_base').rstrip('/') + path


def wx_api_payment(description, amount, openid, order):
    """JSAPI prepayment of the order named ``order`` for ``amount`` fen, and what the front-end needs to pay it."""
    sale_order = order_named(order)
    appid = request.env['api.config'].sudo().search([('name', '=', 'wxapi')], limit=1).app_id
    # Stored creation times are naive UTC.
    expires = (sale_order.create_date + PAYMENT_WINDOW - PAYMENT_MARGIN).replace(tzinfo=timezone.utc).astimezone(CHINA_TIME)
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


def wx_api_query(out_trade_no, env=None):
    """WeChat Pay's transaction object of the order ``out_trade_no`` (its ``trade_state``, ...)."""
    return call('GET', f'/v3/pay/transactions/out-trade-no/{quote(out_trade_no)}?mchid={setting("merchant_id")}',
                env=env)


def wx_api_close(out_trade_no, env=None):
    """Closes the order ``out_trade_no`` at WeChat Pay: it can no longer be paid."""
    return call('POST', f'/v3/pay/transactions/out-trade-no/{quote(out_trade_no)}/close',
                {'mchid': setting('merchant_id')}, env=env)


def wx_api_refund_query(out_refund_no, env=None):
    """WeChat Pay's refund object of the refund ``out_refund_no`` (its ``status``), or a refusal
    (``RESOURCE_NOT_EXISTS``: it never made one under that number)."""
    return call('GET', f'{REFUNDS}/{quote(out_refund_no)}', env=env)


def refund_fen(amount):
    """Whole fen of a yuan text such as "12.5", or None when it is no positive amount."""
    if not isinstance(amount, str) or not YUAN_TEXT.fullmatch(amount):
        return None
    refund = int(Decimal(amount) * 100)
    return refund or None


def wx_api_refund(out_refund_no, amount, transaction_id, out_trade_no, env=None):
    """Refund of ``amount`` yuan (text), or of the whole order when no amount is given.

    ``env`` is that of the request unless given (a staff refund from the operator command has no request).
    """
    env = env or request.env
    refund = refund_fen(amount) if amount else None
    if amount and refund is None:
        return refusal(REFUND_AMOUNT_REFUSED, {'amount': amount})
    total = fen(order_named(out_trade_no, env).amount)
    payload = {
        'transaction_id': transaction_id,
        'out_refund_no': out_refund_no,
        'notify_url': notify_url('/api/wechat_refund_notify'),
        'amount': {'refund': refund or total, 'total': total, 'currency': 'CNY'},
    }
    # The refund order is on record before WeChat Pay is asked to make it.
    commit(env)
    return call('POST', REFUNDS, payload, env=env)
