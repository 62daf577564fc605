"""WeChat Pay API v3 for one merchant: JSAPI orders, refunds, notifications.

Requests to ``POST /v3/pay/transactions/jsapi`` and
``POST /v3/refund/domestic/refunds`` must carry
``Authorization: WECHATPAY2-SHA256-RSA2048 mchid="…",nonce_str="…",
signature="…",timestamp="…",serial_no="…"``: RSA-SHA256 (PKCS#1 v1.5) over
``"METHOD\\nPATH_WITH_QUERY\\nTIMESTAMP\\nNONCE\\nBODY\\n"``, checked with the
merchant's public key. Refusals are WeChat Pay's: 401 ``SIGN_ERROR``, 400
``PARAM_ERROR`` (missing or mistyped field, ``time_expire`` already past),
400 ``INVALID_REQUEST``, 404 ``RESOURCE_NOT_EXISTS``.

A JSAPI order answers ``{"prepay_id": "wx…"}``; ``pay(out_trade_no)`` (or
``POST /_sim/pay {"out_trade_no", "trade_state"}``) pays it and POSTs the
encrypted payment notification to its ``notify_url``, resending up to
``notify_tries`` times while the answer is not HTTP 200/204 with code
"SUCCESS" (or no body). Paying again redelivers the same notification.

``GET /v3/pay/transactions/out-trade-no/{out_trade_no}?mchid=…`` answers the
order's transaction object (``trade_state`` SUCCESS, NOTPAY or CLOSED);
``POST …/{out_trade_no}/close`` ``{"mchid"}`` closes an unpaid order (204, no
body; 400 ``ORDERPAID`` once paid), which can then no longer be paid. Both
answer 404 ``ORDER_NOT_EXIST`` for an order the simulator does not know.

A refund answers WeChat Pay's refund object with status "PROCESSING" and
later POSTs the "REFUND.SUCCESS" notification: after
``refund_notify_delay`` seconds when ``auto_notify`` is on, otherwise on
``refund_notify(out_refund_no)`` (or ``POST /_sim/refund_notify``).
``wait_refund_notified(out_refund_no)`` waits for an automatic delivery.
``add_transaction(...)`` seeds a paid order that the simulator did not see.

Answers and notifications are signed as WeChat Pay signs them
(``Wechatpay-Timestamp``, ``-Nonce``, ``-Serial``, ``-Signature-Type``,
``-Signature``), scripted answers too unless they carry a
``Wechatpay-Signature`` header of their own, with the key of the signing
mode (``signing``, reset with the state; ``POST /_sim/signing {"signing"}``):
"public_key", the WeChat Pay public key (``platform_public_key_pem``, serial
``public_key_id``, "PUB_KEY_ID_…"), or "certificate", the newest platform
certificate. ``GET /v3/certificates`` answers the certificates encrypted with
the APIv3 key, signed by the newest; ``rotate_certificates()`` (or ``POST
/_sim/rotate_certificates``) makes a new one that signs from then on, the one
before staying downloadable. ``GET /v3/refund/domestic/refunds/{out_refund_no}``
answers the refund object, or 404 ``RESOURCE_NOT_EXISTS``.
``notification_for(resource)`` and ``tampered(...)`` build bodies for tests
that post notifications themselves; ``signed_headers(text)`` their headers. Notifications go only
to loopback addresses.
"""

from __future__ import annotations

import base64
import json
import re
import secrets
import threading
import time
from dataclasses import dataclass, field, replace
from datetime import datetime, timedelta, timezone
from typing import Any, Literal
from urllib.parse import urlsplit

import requests
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

from werkzeug.exceptions import MethodNotAllowed

from simulators.frame import Answer, Call, Simulator, control, route, wait_until

JSAPI = "/v3/pay/transactions/jsapi"
BY_OUT_TRADE_NO = "/v3/pay/transactions/out-trade-no/"
REFUNDS = "/v3/refund/domestic/refunds"
CERTIFICATES = "/v3/certificates"
AUTH_SCHEME = "WECHATPAY2-SHA256-RSA2048"
SIGNING = ("public_key", "certificate")
CLOCK_SKEW = 300
CHINA = timezone(timedelta(hours=8))
LOOPBACK = {"127.0.0.1", "localhost", "::1"}
OUT_TRADE_NO = re.compile(r"[0-9A-Za-z_\-|*]{6,32}")
TRADE_STATE_DESC = {
    "SUCCESS": "支付成功",
    "NOTPAY": "未支付",
    "CLOSED": "已关闭",
    "PAYERROR": "支付失败",
    "REFUND": "转入退款",
}


class Refusal(Exception):
    """A WeChat Pay error answer."""

    def __init__(self, status: int, code: str, message: str) -> None:
        super().__init__(message)
        self.answer = Answer(status=status, json={"code": code, "message": message})


class OrderExpired(ValueError):
    """The order's ``time_expire`` has passed, or it was closed: it can no longer be paid."""


# -- signatures and encryption --------------------------------------------
def sign(private_key: rsa.RSAPrivateKey, message: str) -> str:
    signature = private_key.sign(message.encode("utf-8"), padding.PKCS1v15(), hashes.SHA256())
    return base64.b64encode(signature).decode("ascii")


def verify(public_key: rsa.RSAPublicKey, message: str, signature: str) -> bool:
    try:
        raw = base64.b64decode(signature, validate=True)
        public_key.verify(raw, message.encode("utf-8"), padding.PKCS1v15(), hashes.SHA256())
    except (InvalidSignature, ValueError):
        return False
    return True


def request_message(method: str, uri: str, timestamp: str, nonce: str, body: str) -> str:
    return f"{method}\n{uri}\n{timestamp}\n{nonce}\n{body}\n"


def authorization(
    private_key: rsa.RSAPrivateKey,
    mchid: str,
    serial_no: str,
    method: str,
    uri: str,
    body: str,
    timestamp: str | None = None,
    nonce: str | None = None,
) -> str:
    """The merchant's ``Authorization`` header value (for tests)."""
    timestamp = timestamp or str(int(time.time()))
    nonce = nonce or secrets.token_hex(16).upper()
    signature = sign(private_key, request_message(method, uri, timestamp, nonce, body))
    return (
        f'{AUTH_SCHEME} mchid="{mchid}",nonce_str="{nonce}",signature="{signature}",'
        f'timestamp="{timestamp}",serial_no="{serial_no}"'
    )


def parse_authorization(header: str) -> dict[str, str] | None:
    scheme, _, params = header.partition(" ")
    if scheme != AUTH_SCHEME:
        return None
    fields = dict(re.findall(r'(\w+)="([^"]*)"', params))
    wanted = {"mchid", "nonce_str", "signature", "timestamp", "serial_no"}
    return fields if wanted <= fields.keys() else None


def encrypt(apiv3_key: str, plaintext: str, associated_data: str, nonce: str) -> str:
    """AES-256-GCM ciphertext with its tag, Base64 (standard alphabet)."""
    sealed = AESGCM(apiv3_key.encode("utf-8")).encrypt(
        nonce.encode("utf-8"), plaintext.encode("utf-8"), associated_data.encode("utf-8")
    )
    return base64.b64encode(sealed).decode("ascii")


def build_notification(
    apiv3_key: str,
    resource: dict[str, Any],
    *,
    event_type: str,
    summary: str,
    original_type: str,
) -> dict[str, Any]:
    """A v3 notification body with ``resource`` encrypted under ``apiv3_key``."""
    nonce = secrets.token_urlsafe(9)[:12]
    plaintext = json.dumps(resource, ensure_ascii=False, separators=(",", ":"))
    return {
        "id": secrets.token_hex(18),
        "create_time": rfc3339(datetime.now(CHINA)),
        "resource_type": "encrypt-resource",
        "event_type": event_type,
        "summary": summary,
        "resource": {
            "original_type": original_type,
            "algorithm": "AEAD_AES_256_GCM",
            "ciphertext": encrypt(apiv3_key, plaintext, original_type, nonce),
            "associated_data": original_type,
            "nonce": nonce,
        },
    }


def tampered(notification: dict[str, Any], part: Literal["ciphertext", "tag"]) -> dict[str, Any]:
    """A copy whose encrypted text (or authentication tag) has one bit flipped."""
    sealed = bytearray(base64.b64decode(notification["resource"]["ciphertext"]))
    sealed[0 if part == "ciphertext" else -1] ^= 0x01
    copy = json.loads(json.dumps(notification))
    copy["resource"]["ciphertext"] = base64.b64encode(bytes(sealed)).decode("ascii")
    return copy


def rfc3339(moment: datetime) -> str:
    return moment.astimezone(CHINA).isoformat(timespec="seconds")


@dataclass(frozen=True)
class PlatformCertificate:
    """A platform certificate of WeChat Pay and its private key; ``serial`` as WeChat Pay writes it."""

    key: rsa.RSAPrivateKey
    certificate: x509.Certificate

    @property
    def serial(self) -> str:
        return format(self.certificate.serial_number, "X")

    @property
    def pem(self) -> str:
        return self.certificate.public_bytes(serialization.Encoding.PEM).decode("ascii")


def platform_certificate() -> PlatformCertificate:
    """A fresh key and its self-signed certificate, valid ten years either side of now (test clocks travel)."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "WeChat Pay platform (simulated)")])
    now = datetime.now(timezone.utc)
    certificate = (
        x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - timedelta(days=3650)).not_valid_after(now + timedelta(days=3650))
        .sign(key, hashes.SHA256())
    )
    return PlatformCertificate(key, certificate)


# -- records ----------------------------------------------------------------
@dataclass
class Delivery:
    """One notification and what each delivery attempt got back."""

    url: str
    body: dict[str, Any]
    attempts: list[tuple[int, str]] = field(default_factory=list)
    acknowledged: bool = False

    def summary(self) -> dict[str, Any]:
        return {"url": self.url, "attempts": self.attempts, "acknowledged": self.acknowledged}


@dataclass
class Order:
    out_trade_no: str
    request: dict[str, Any]
    prepay_id: str
    total: int
    openid: str
    appid: str
    notify_url: str
    time_expire: datetime | None
    transaction_id: str | None = None
    success_time: str | None = None
    refunded: int = 0
    closed: bool = False


@dataclass
class Refund:
    out_refund_no: str
    refund_id: str
    order: Order
    refund: int
    notify_url: str | None
    create_time: str
    status: str = "PROCESSING"
    delivery: Delivery | None = None

    def answer(self) -> dict[str, Any]:
        return {
            "refund_id": self.refund_id,
            "out_refund_no": self.out_refund_no,
            "transaction_id": self.order.transaction_id,
            "out_trade_no": self.order.out_trade_no,
            "channel": "ORIGINAL",
            "user_received_account": "支付用户零钱",
            "create_time": self.create_time,
            "status": self.status,
            "funds_account": "AVAILABLE",
            "amount": self._amount()
            | {
                "settlement_refund": self.refund,
                "settlement_total": self.order.total,
                "discount_refund": 0,
                "currency": "CNY",
                "refund_fee": 0,
            },
            "promotion_detail": [],
        }

    def _amount(self) -> dict[str, Any]:
        return {
            "total": self.order.total,
            "refund": self.refund,
            "payer_total": self.order.total,
            "payer_refund": self.refund,
        }

    def resource(self, mchid: str, refund_status: str) -> dict[str, Any]:
        return {
            "mchid": mchid,
            "out_trade_no": self.order.out_trade_no,
            "transaction_id": self.order.transaction_id,
            "out_refund_no": self.out_refund_no,
            "refund_id": self.refund_id,
            "refund_status": refund_status,
            "success_time": rfc3339(datetime.now(CHINA)),
            "user_received_account": "支付用户零钱",
            "amount": self._amount(),
        }


# -- request checks ---------------------------------------------------------
def _field(data: dict[str, Any], path: str, kind: type) -> Any:
    value: Any = data
    for name in path.split("."):
        value = value.get(name) if isinstance(value, dict) else None
    if value is None or value == "":
        raise Refusal(400, "PARAM_ERROR", f"输入源“/body/{path}”映射到字段“{path}”必填性规则校验失败，此字段为必填项")
    if not isinstance(value, kind) or isinstance(value, bool):
        raise Refusal(400, "PARAM_ERROR", f"输入源“/body/{path}”映射到字段“{path}”类型错误")
    return value


def _positive(data: dict[str, Any], path: str) -> int:
    value = _field(data, path, int)
    if value <= 0:
        raise Refusal(400, "PARAM_ERROR", f"字段“{path}”取值错误")
    return value


class WeChatPay(Simulator):
    """WeChat Pay's API v3 endpoint for one merchant."""

    name = "wechat_pay"

    def __init__(
        self,
        merchant_public_key_pem: bytes | str,
        apiv3_key: str,
        mchid: str,
        serial_no: str,
        *,
        auto_notify: bool = True,
        refund_notify_delay: float = 0.2,
        notify_tries: int = 3,
        notify_interval: float = 0.05,
        signing: str = "public_key",
        **serving: Any,
    ) -> None:
        pem = merchant_public_key_pem
        key = serialization.load_pem_public_key(pem.encode() if isinstance(pem, str) else pem)
        if not isinstance(key, rsa.RSAPublicKey):
            raise ValueError("the merchant key must be an RSA public key")
        self.merchant_public_key = key
        self.apiv3_key = apiv3_key
        self.mchid = mchid
        self.serial_no = serial_no
        self.default_auto_notify = auto_notify
        self.refund_notify_delay = refund_notify_delay
        self.notify_tries = notify_tries
        self.notify_interval = notify_interval
        self.clock = time.time
        if signing not in SIGNING:
            raise ValueError(f"signing must be one of {SIGNING}")
        self.default_signing = signing
        self._platform_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.public_key_id = "PUB_KEY_ID_" + "".join(secrets.choice("0123456789") for _ in range(32))
        self.certificates = [platform_certificate()]
        self._timers: list[threading.Timer] = []
        super().__init__(**serving)

    @property
    def platform_public_key_pem(self) -> bytes:
        """The WeChat Pay public key (``public_key_id``) that signs in "public_key" mode."""
        return self._platform_key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
        )

    @property
    def platform_serial(self) -> str:
        """The ``Wechatpay-Serial`` of what the simulator signs now."""
        return self.public_key_id if self.signing == "public_key" else self.certificates[-1].serial

    def rotate_certificates(self) -> PlatformCertificate:
        """A new platform certificate signs from now on; the one before stays downloadable beside it."""
        new = platform_certificate()
        with self._lock:
            self.certificates = [self.certificates[-1], new]
        return new

    def reset_state(self) -> None:
        for timer in self._timers:
            timer.cancel()
        self._timers = []
        self.auto_notify = self.default_auto_notify
        self.signing = self.default_signing
        self.orders: dict[str, Order] = {}
        self.refunds: dict[str, Refund] = {}
        self.deliveries: list[Delivery] = []

    # -- signed answers --------------------------------------------------
    def signed_headers(self, body: str, certificate: PlatformCertificate | None = None) -> dict[str, str]:
        """WeChat Pay's signature headers over ``body``, by the key of the signing mode (or ``certificate``'s)."""
        timestamp, nonce = str(int(self.clock())), secrets.token_hex(16)
        if certificate is None and self.signing == "public_key":
            key, serial = self._platform_key, self.public_key_id
        else:
            certificate = certificate or self.certificates[-1]
            key, serial = certificate.key, certificate.serial
        return {
            "Request-ID": secrets.token_hex(16),
            "Wechatpay-Timestamp": timestamp,
            "Wechatpay-Nonce": nonce,
            "Wechatpay-Serial": serial,
            "Wechatpay-Signature-Type": AUTH_SCHEME,
            "Wechatpay-Signature": sign(key, f"{timestamp}\n{nonce}\n{body}\n"),
        }

    def finish(self, answer: Answer) -> Answer:
        """Signs every answer, scripted ones too, unless it names its own signature."""
        headers = dict(answer.headers or {})
        if "Wechatpay-Signature" in headers:
            return answer
        body = answer.payload()
        headers |= self.signed_headers(body.decode("utf-8", "replace"))
        return replace(answer, body=body, content_type=answer.media_type(), headers=headers)

    def _checked(self, call: Call, handle: Any) -> Answer:
        try:
            self._check_signature(call)
            try:
                data = call.json()
            except ValueError:
                raise Refusal(400, "PARAM_ERROR", "请求体不是合法的JSON") from None
            if not isinstance(data, dict):
                raise Refusal(400, "PARAM_ERROR", "请求体不是合法的JSON")
            return Answer(json=handle(data))
        except Refusal as refusal:
            return refusal.answer

    def _check_signature(self, call: Call) -> None:
        auth = parse_authorization(call.headers.get("Authorization", ""))
        if auth is None:
            raise Refusal(401, "SIGN_ERROR", "Http头Authorization值格式错误，请参考《微信支付商户REST API签名规则》")
        if auth["mchid"] != self.mchid:
            raise Refusal(401, "SIGN_ERROR", "商户号与Authorization中的商户号不一致")
        if auth["serial_no"] != self.serial_no:
            raise Refusal(401, "SIGN_ERROR", "商户证书序列号有误")
        if not auth["timestamp"].isdigit() or abs(self.clock() - int(auth["timestamp"])) > CLOCK_SKEW:
            raise Refusal(401, "SIGN_ERROR", "请求的时间戳与当前时间相差过大")
        message = request_message(
            call.method, call.uri, auth["timestamp"], auth["nonce_str"],
            call.body.decode("utf-8", "replace"),
        )
        if not verify(self.merchant_public_key, message, auth["signature"]):
            raise Refusal(401, "SIGN_ERROR", "签名错误，请检查后再试")

    # -- JSAPI orders ----------------------------------------------------
    @route(JSAPI, "POST")
    def jsapi(self, call: Call) -> Answer:
        return self._checked(call, self._create_order)

    def _create_order(self, data: dict[str, Any]) -> dict[str, Any]:
        appid = _field(data, "appid", str)
        if _field(data, "mchid", str) != self.mchid:
            raise Refusal(400, "PARAM_ERROR", "mchid与Authorization中的商户号不一致")
        _field(data, "description", str)
        out_trade_no = _field(data, "out_trade_no", str)
        if not OUT_TRADE_NO.fullmatch(out_trade_no):
            raise Refusal(400, "PARAM_ERROR", "字段“out_trade_no”格式错误")
        notify_url = _field(data, "notify_url", str)
        total = _positive(data, "amount.total")
        openid = _field(data, "payer.openid", str)
        currency = data["amount"].get("currency", "CNY")
        if currency != "CNY":
            raise Refusal(400, "PARAM_ERROR", "字段“amount.currency”取值错误")
        time_expire = self._time_expire(data.get("time_expire"))
        with self._lock:
            known = self.orders.get(out_trade_no)
            if known is not None:
                if known.transaction_id:
                    raise Refusal(400, "ORDERPAID", "该订单已支付")
                if known.request != data:
                    raise Refusal(400, "INVALID_REQUEST", "201 商户订单号重复")
                return {"prepay_id": known.prepay_id}
            prepay_id = "wx" + datetime.now(CHINA).strftime("%d%H%M%S") + secrets.token_hex(13)
            self.orders[out_trade_no] = Order(
                out_trade_no, data, prepay_id, total, openid, appid, notify_url, time_expire
            )
        return {"prepay_id": prepay_id}

    def _time_expire(self, value: Any) -> datetime | None:
        if value is None:
            return None
        if not isinstance(value, str):
            raise Refusal(400, "PARAM_ERROR", "字段“time_expire”类型错误")
        try:
            moment = datetime.fromisoformat(value)
        except ValueError:
            moment = None
        if moment is None or moment.tzinfo is None or "T" not in value:
            raise Refusal(400, "PARAM_ERROR", "字段“time_expire”格式错误，应为RFC 3339格式")
        if moment.timestamp() <= self.clock():
            raise Refusal(400, "PARAM_ERROR", "订单过期时间time_expire不能早于当前时间")
        return moment

    # -- payment ---------------------------------------------------------
    def add_transaction(
        self, out_trade_no: str, total: int, openid: str = "o-simulated-payer",
        transaction_id: str | None = None, notify_url: str = "",
    ) -> str:
        """Seed a paid order (one the simulator never saw); returns its transaction id."""
        order = Order(out_trade_no, {}, "", total, openid, "", notify_url, None)
        self._mark_paid(order, transaction_id)
        with self._lock:
            self.orders[out_trade_no] = order
        return order.transaction_id or ""

    def _mark_paid(self, order: Order, transaction_id: str | None = None) -> None:
        if order.transaction_id is None:
            now = datetime.fromtimestamp(self.clock(), CHINA)
            order.transaction_id = transaction_id or "42000" + now.strftime("%Y%m%d") + "".join(
                secrets.choice("0123456789") for _ in range(15)
            )
            order.success_time = rfc3339(now)

    def transaction_resource(self, order: Order, trade_state: str) -> dict[str, Any]:
        """WeChat Pay's transaction object; ``transaction_id``, ``bank_type`` and ``success_time`` only
        once the order is paid, as WeChat Pay sends them."""
        paid = {
            "transaction_id": order.transaction_id,
            "bank_type": "OTHERS",
            "success_time": order.success_time,
        } if order.transaction_id else {}
        return {
            "appid": order.appid,
            "mchid": self.mchid,
            "out_trade_no": order.out_trade_no,
            **paid,
            "trade_type": "JSAPI",
            "trade_state": trade_state,
            "trade_state_desc": TRADE_STATE_DESC.get(trade_state, trade_state),
            "attach": "",
            "payer": {"openid": order.openid},
            "amount": {
                "total": order.total,
                "payer_total": order.total,
                "currency": "CNY",
                "payer_currency": "CNY",
            },
        }

    def notification_for(
        self,
        resource: dict[str, Any],
        *,
        event_type: str = "TRANSACTION.SUCCESS",
        summary: str = "支付成功",
        original_type: str = "transaction",
    ) -> dict[str, Any]:
        """A notification body with ``resource`` encrypted under this merchant's key."""
        return build_notification(
            self.apiv3_key, resource, event_type=event_type, summary=summary,
            original_type=original_type,
        )

    def payment_notification(self, out_trade_no: str, trade_state: str = "SUCCESS") -> dict[str, Any]:
        """The payment notification for a known order (paying it on "SUCCESS")."""
        order = self.orders[out_trade_no]
        if trade_state == "SUCCESS":
            if order.transaction_id is None and self._expired(order):
                raise OrderExpired(f"order {out_trade_no} is past its time_expire")
            self._mark_paid(order)
        return self.notification_for(
            self.transaction_resource(order, trade_state),
            event_type=f"TRANSACTION.{trade_state}",
            summary=TRADE_STATE_DESC.get(trade_state, trade_state),
        )

    def _expired(self, order: Order) -> bool:
        return order.closed or (order.time_expire is not None and order.time_expire.timestamp() <= self.clock())

    def pay(self, out_trade_no: str, trade_state: str = "SUCCESS") -> Delivery:
        """Pay the order and deliver the notification to its ``notify_url``."""
        body = self.payment_notification(out_trade_no, trade_state)
        return self.deliver(self.orders[out_trade_no].notify_url, body)

    def deliver(self, url: str, body: dict[str, Any]) -> Delivery:
        """POST a notification, resending until acknowledged or out of tries."""
        delivery = Delivery(url, body)
        with self._lock:
            self.deliveries.append(delivery)
        if urlsplit(url).hostname not in LOOPBACK:
            delivery.attempts.append((0, "refused: notify_url is not a loopback address"))
            return delivery
        text = json.dumps(body, ensure_ascii=False)
        headers = {"Content-Type": "application/json"} | self.signed_headers(text)
        for attempt in range(self.notify_tries):
            if attempt:
                time.sleep(self.notify_interval)
            try:
                response = requests.post(url, data=text.encode("utf-8"), headers=headers, timeout=10)
            except requests.RequestException as exc:
                delivery.attempts.append((0, type(exc).__name__))
                continue
            delivery.attempts.append((response.status_code, response.text))
            if _acknowledged(response):
                delivery.acknowledged = True
                break
        return delivery

    # -- query and close by out_trade_no ------------------------------------
    def _handler(self, call: Call) -> Any:
        if call.path.startswith(REFUNDS + "/"):
            if call.method != "GET":
                raise MethodNotAllowed(valid_methods=["GET"])
            return WeChatPay.query_refund
        if not call.path.startswith(BY_OUT_TRADE_NO):
            return super()._handler(call)
        closing = call.path.endswith("/close")
        method = "POST" if closing else "GET"
        if call.method != method:
            raise MethodNotAllowed(valid_methods=[method])
        return WeChatPay.close_order if closing else WeChatPay.query_order

    def _known_order(self, call: Call, mchid: Any) -> Order:
        self._check_signature(call)
        if mchid != self.mchid:
            raise Refusal(400, "PARAM_ERROR", "mchid与Authorization中的商户号不一致")
        out_trade_no = call.path[len(BY_OUT_TRADE_NO):].removesuffix("/close")
        order = self.orders.get(out_trade_no)
        if order is None:
            raise Refusal(404, "ORDER_NOT_EXIST", "订单不存在")
        return order

    def query_order(self, call: Call) -> Answer:
        try:
            order = self._known_order(call, call.query.get("mchid"))
        except Refusal as refusal:
            return refusal.answer
        state = "SUCCESS" if order.transaction_id else "CLOSED" if order.closed else "NOTPAY"
        return Answer(json=self.transaction_resource(order, state))

    def close_order(self, call: Call) -> Answer:
        try:
            order = self._known_order(call, call.body_fields().get("mchid"))
            with self._lock:
                if order.transaction_id:
                    raise Refusal(400, "ORDERPAID", "该订单已支付")
                order.closed = True
        except Refusal as refusal:
            return refusal.answer
        return Answer(status=204)

    # -- refunds ---------------------------------------------------------
    @route(REFUNDS, "POST")
    def refunds_endpoint(self, call: Call) -> Answer:
        return self._checked(call, self._create_refund)

    def _create_refund(self, data: dict[str, Any]) -> dict[str, Any]:
        out_refund_no = _field(data, "out_refund_no", str)
        if not OUT_TRADE_NO.fullmatch(out_refund_no):
            raise Refusal(400, "PARAM_ERROR", "字段“out_refund_no”格式错误")
        refund_amount = _positive(data, "amount.refund")
        total = _positive(data, "amount.total")
        _field(data, "amount.currency", str)
        notify_url = data.get("notify_url")
        with self._lock:
            known = self.refunds.get(out_refund_no)
            if known is not None:
                return known.answer()
            order = self._paid_order(data)
            if total != order.total:
                raise Refusal(400, "PARAM_ERROR", "订单金额total与原订单金额不一致")
            if refund_amount > order.total - order.refunded:
                raise Refusal(400, "INVALID_REQUEST", "申请退款金额超过订单可退金额")
            order.refunded += refund_amount
            refund = Refund(
                out_refund_no, "50" + "".join(secrets.choice("0123456789") for _ in range(27)),
                order, refund_amount, notify_url, rfc3339(datetime.now(CHINA)),
            )
            self.refunds[out_refund_no] = refund
            if notify_url and self.auto_notify:
                timer = threading.Timer(self.refund_notify_delay, self._auto_refund_notify, (refund,))
                timer.daemon = True
                self._timers.append(timer)
                timer.start()
        return refund.answer()

    def make_refund(self, data: dict[str, Any]) -> dict[str, Any]:
        """Carries out a refund request (its JSON body) as if it had come, answering no one: a refund
        WeChat Pay made whose answer was lost on the way."""
        return self._create_refund(data)

    def _paid_order(self, data: dict[str, Any]) -> Order:
        transaction_id, out_trade_no = data.get("transaction_id"), data.get("out_trade_no")
        if not transaction_id and not out_trade_no:
            raise Refusal(400, "PARAM_ERROR", "transaction_id和out_trade_no必须二选一进行传参")
        for order in self.orders.values():
            if order.transaction_id and (
                order.transaction_id == transaction_id
                or (not transaction_id and order.out_trade_no == out_trade_no)
            ):
                return order
        raise Refusal(404, "RESOURCE_NOT_EXISTS", "订单不存在")

    def query_refund(self, call: Call) -> Answer:
        """``GET /v3/refund/domestic/refunds/{out_refund_no}``: the refund object, or 404 ``RESOURCE_NOT_EXISTS``."""
        try:
            self._check_signature(call)
            refund = self.refunds.get(call.path[len(REFUNDS) + 1:])
            if refund is None:
                raise Refusal(404, "RESOURCE_NOT_EXISTS", "退款单不存在")
        except Refusal as refusal:
            return refusal.answer
        return Answer(json=refund.answer())

    # -- platform certificates -------------------------------------------
    @route(CERTIFICATES, "GET")
    def certificates_endpoint(self, call: Call) -> Answer:
        """The platform certificates, each encrypted with the APIv3 key; signed by the newest of them."""
        try:
            self._check_signature(call)
        except Refusal as refusal:
            return refusal.answer
        with self._lock:
            certificates = list(self.certificates)
        data = []
        for certificate in certificates:
            nonce = secrets.token_hex(6)
            data.append({
                "serial_no": certificate.serial,
                "effective_time": rfc3339(certificate.certificate.not_valid_before_utc),
                "expire_time": rfc3339(certificate.certificate.not_valid_after_utc),
                "encrypt_certificate": {
                    "algorithm": "AEAD_AES_256_GCM",
                    "nonce": nonce,
                    "associated_data": "certificate",
                    "ciphertext": encrypt(self.apiv3_key, certificate.pem, "certificate", nonce),
                },
            })
        body = json.dumps({"data": data})
        return Answer(body=body, content_type="application/json",
                      headers=self.signed_headers(body, certificates[-1]))

    def set_refund_status(self, out_refund_no: str, refund_status: str) -> Refund:
        """The refund's status from now on, notified to no one; a closed refund is refundable again."""
        with self._lock:
            refund = self.refunds[out_refund_no]
            if refund_status == "CLOSED" and refund.status != "CLOSED":
                refund.order.refunded -= refund.refund
            refund.status = refund_status
        return refund

    def refund_notify(self, out_refund_no: str, refund_status: str = "SUCCESS") -> Delivery:
        """Deliver the refund notification now."""
        refund = self.set_refund_status(out_refund_no, refund_status)
        body = self.notification_for(
            refund.resource(self.mchid, refund_status),
            event_type=f"REFUND.{refund_status}",
            summary="退款成功" if refund_status == "SUCCESS" else "退款异常",
            original_type="refund",
        )
        refund.delivery = self.deliver(refund.notify_url or "", body)
        return refund.delivery

    def _auto_refund_notify(self, refund: Refund) -> None:
        if self.refunds.get(refund.out_refund_no) is refund:  # not reset meanwhile
            self.refund_notify(refund.out_refund_no)

    def wait_refund_notified(self, out_refund_no: str, timeout: float = 5.0) -> Delivery:
        """The refund's delivery once made (automatic notifications)."""
        return wait_until(lambda: self.refunds[out_refund_no].delivery, timeout)

    # -- controls --------------------------------------------------------
    @control("pay")
    def _control_pay(self, call: Call) -> dict[str, Any]:
        data = call.json()
        return self.pay(data["out_trade_no"], data.get("trade_state", "SUCCESS")).summary()

    @control("refund_notify")
    def _control_refund_notify(self, call: Call) -> dict[str, Any]:
        data = call.json()
        return self.refund_notify(data["out_refund_no"], data.get("refund_status", "SUCCESS")).summary()

    @control("rotate_certificates")
    def _control_rotate_certificates(self, call: Call) -> dict[str, Any]:
        return {"serial_no": self.rotate_certificates().serial}

    @control("signing")
    def _control_signing(self, call: Call) -> dict[str, Any]:
        signing = call.json().get("signing")
        if signing not in SIGNING:
            raise ValueError(f"signing must be one of {SIGNING}")
        self.signing = signing
        return {"signing": signing, "serial_no": self.platform_serial}

    @control("orders", "GET")
    def _control_orders(self, call: Call) -> list[dict[str, Any]]:
        with self._lock:
            return [
                {
                    "out_trade_no": o.out_trade_no,
                    "prepay_id": o.prepay_id,
                    "total": o.total,
                    "transaction_id": o.transaction_id,
                    "time_expire": rfc3339(o.time_expire) if o.time_expire else None,
                }
                for o in self.orders.values()
            ]


def _acknowledged(response: requests.Response) -> bool:
    if response.status_code not in (200, 204):
        return False
    if not response.content.strip():
        return True
    try:
        return response.json().get("code") == "SUCCESS"
    except (ValueError, AttributeError):
        return False
