"""Requests to WeChat Pay API v3 signed with the merchant key, and its answers and notifications
believed only when WeChat Pay signed them (``keys``).

``APIV3_KEY`` (the key that decrypts WeChat Pay's notifications) is read from the
configuration each time it is used, never when the addon is imported: Odoo imports an
addon that offers a command before it reads the configuration file (``odoo-bin server -c
FILE`` and every other sub-command).
"""
import base64
import functools
import json
import secrets
import time
from urllib.parse import urlsplit

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from odoo.http import request

from .. import outside as requests
from ..settings import setting
from .keys import CERTIFICATES, decrypted_certificates, download_signed_by_itself, signed_by_wechat_pay

AUTH_SCHEMA = 'WECHATPAY2-SHA256-RSA2048'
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


def notify_url(path):
    return setting('notify_url_base').rstrip('/') + path


def order_named(name, env=None):
    """The order whose merchant number (``out_trade_no``) is ``name``."""
    env = env or request.env
    return env['sale.order'].sudo().search([('name', '=', name)], limit=1).ensure_one()
