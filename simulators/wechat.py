"""WeChat's official-account API: OAuth2 sign-in, access token, JS-SDK
ticket and template messages.

Endpoints (GET unless said): ``/sns/oauth2/access_token``, ``/sns/userinfo``,
``/cgi-bin/token``, ``/cgi-bin/ticket/getticket``,
``/cgi-bin/message/template/send`` (POST JSON). Errors come in WeChat's form
``{"errcode": N, "errmsg": "..."}`` with HTTP 200.

Sign-in codes: ``wechat.issue_code(openid=..., nickname=...)`` returns a fresh
one-time code for that identity (``unionid=None`` leaves ``unionid`` out of
the reply). An unknown code answers errcode 40029, a used one 40163.

``/sns/userinfo`` answers with ``Content-Type: text/plain`` naming no charset,
as WeChat has been seen to: ``requests`` then reads the UTF-8 body as
ISO-8859-1, so a Chinese nickname arrives mis-decoded. (A bare
``application/json`` would not do: ``requests`` assumes UTF-8 for it.) Set
``wechat.userinfo_labelled = True`` for a reply labelled
``application/json; charset=utf-8``.

Access tokens of ``/cgi-bin/token`` (lifetime ``wechat.token_expires_in``,
default 7200): a fetch leaves the token before it valid for five more minutes
(``TOKEN_OVERLAP``) and makes older ones invalid (errcode 40001 afterwards); a
token older than its ``expires_in`` answers 42001. ``wechat.messages`` lists the accepted template messages.

Sign-in page: ``GET /connect/oauth2/authorize?appid=…&redirect_uri=…&
response_type=code&scope=snsapi_userinfo&state=…`` (the address form of
WeChat's authorisation page) stands in for the consent screen of the WeChat
client: it lists ``DEMO_USERS`` and takes any nickname, and its form (POST to
the same address) redirects to ``redirect_uri?code=…&state=…`` with a code
from ``issue_code``. A nickname typed in signs in as the same openid every
time. ``redirect_uri`` must be an http(s) address on a loopback host.

Controls: ``POST /_sim/code`` ``{"openid", "unionid", "nickname"}`` ->
``{"code": ...}``; ``GET /_sim/messages``.
"""

from __future__ import annotations

import dataclasses
import hashlib
import html
import itertools
import secrets
import time
from typing import Any
from urllib.parse import parse_qsl, urlencode, urlsplit, urlunsplit

from simulators.frame import Answer, Call, Simulator, control, route

AUTO = object()

INVALID_CREDENTIAL = {
    "errcode": 40001,
    "errmsg": "invalid credential, access_token is invalid or not latest",
}
TOKEN_EXPIRED = {"errcode": 42001, "errmsg": "access_token expired"}
TOKEN_LIFETIME = 7200
TOKEN_OVERLAP = 300  # seconds the token before a new one stays valid
AUTHORIZE = "/connect/oauth2/authorize"
LOOPBACK = {"127.0.0.1", "localhost", "::1"}
SCOPES = {"snsapi_base", "snsapi_userinfo"}
DEMO_USERS = (
    ("o-demo-customer", "演示用户"),
    ("o-demo-customer-2", "张三"),
    ("o-demo-customer-3", "李四"),
)


def wechat_error(errcode: int, errmsg: str) -> dict[str, Any]:
    return {"errcode": errcode, "errmsg": f"{errmsg}, rid: {secrets.token_hex(12)}"}


@dataclasses.dataclass(frozen=True)
class Identity:
    """A WeChat user as the official account sees them."""

    openid: str
    unionid: str | None
    nickname: str


@dataclasses.dataclass
class AccessToken:
    value: str
    issued: float
    expires_in: int
    retired: float | None = None  # when a newer token was fetched


class WeChat(Simulator):
    """WeChat's API endpoint for one official account."""

    name = "wechat"

    def __init__(self, app_id: str, app_secret: str, **serving: Any) -> None:
        self.app_id = app_id
        self.app_secret = app_secret
        self.clock = time.time
        super().__init__(**serving)

    def reset_state(self) -> None:
        self.userinfo_labelled = False
        self.token_expires_in = TOKEN_LIFETIME
        self.messages: list[dict[str, Any]] = []
        self._codes: dict[str, Identity] = {}
        self._used_codes: set[str] = set()
        self._sns_tokens: dict[str, Identity] = {}
        self._token: AccessToken | None = None
        self._previous: AccessToken | None = None
        self._msgids = itertools.count(2_000_000_001)

    # -- test helpers ----------------------------------------------------
    def issue_code(
        self,
        openid: str | None = None,
        unionid: Any = AUTO,
        nickname: str = "微信用户",
        code: str | None = None,
    ) -> str:
        """A fresh sign-in code for the identity; ``unionid`` defaults to one
        derived from ``openid``, ``None`` leaves it out."""
        openid = openid or "o" + secrets.token_urlsafe(20)
        if unionid is AUTO:
            unionid = "u" + openid[1:]
        code = code or secrets.token_hex(16)
        with self._lock:
            self._codes[code] = Identity(openid, unionid, nickname)
        return code

    @property
    def access_token(self) -> str | None:
        """The one valid ``/cgi-bin/token`` access token, if any."""
        return self._token.value if self._token else None

    # -- credentials -----------------------------------------------------
    def _credential_error(self, call: Call) -> dict[str, Any] | None:
        if call.query.get("appid") != self.app_id:
            return wechat_error(40013, "invalid appid")
        if call.query.get("secret") != self.app_secret:
            return wechat_error(40125, "invalid appsecret")
        return None

    def _token_error(self, token: str | None) -> dict[str, Any] | None:
        now = self.clock()
        previous = self._previous
        if self._token is not None and token == self._token.value:
            used = self._token
        elif previous is not None and token == previous.value and now < previous.retired + TOKEN_OVERLAP:
            used = previous
        else:
            return dict(INVALID_CREDENTIAL)
        if now >= used.issued + used.expires_in:
            return dict(TOKEN_EXPIRED)
        return None

    # -- OAuth2 sign-in --------------------------------------------------
    @route("/sns/oauth2/access_token", "GET")
    def oauth2_access_token(self, call: Call) -> dict[str, Any]:
        error = self._credential_error(call)
        if error:
            return error
        if call.query.get("grant_type") != "authorization_code":
            return wechat_error(40002, "invalid grant_type")
        code = call.query.get("code", "")
        with self._lock:
            if code in self._used_codes:
                return wechat_error(40163, "code been used")
            identity = self._codes.pop(code, None)
            if identity is None:
                return wechat_error(40029, "invalid code")
            self._used_codes.add(code)
            token = secrets.token_urlsafe(32)
            self._sns_tokens[token] = identity
        reply: dict[str, Any] = {
            "access_token": token,
            "expires_in": TOKEN_LIFETIME,
            "refresh_token": secrets.token_urlsafe(32),
            "openid": identity.openid,
            "scope": "snsapi_userinfo",
        }
        if identity.unionid is not None:
            reply["unionid"] = identity.unionid
        return reply

    @route("/sns/userinfo", "GET")
    def userinfo(self, call: Call) -> Answer | dict[str, Any]:
        identity = self._sns_tokens.get(call.query.get("access_token", ""))
        if identity is None:
            return dict(INVALID_CREDENTIAL)
        if call.query.get("openid") != identity.openid:
            return wechat_error(40003, "invalid openid")
        info: dict[str, Any] = {
            "openid": identity.openid,
            "nickname": identity.nickname,
            "sex": 0,
            "language": call.query.get("lang", "zh_CN"),
            "city": "",
            "province": "",
            "country": "",
            "headimgurl": "",
            "privilege": [],
        }
        if identity.unionid is not None:
            info["unionid"] = identity.unionid
        content_type = "application/json; charset=utf-8" if self.userinfo_labelled else "text/plain"
        return Answer(json=info, content_type=content_type)

    # -- access token and JS-SDK ticket ----------------------------------
    @route("/cgi-bin/token", "GET")
    def token(self, call: Call) -> dict[str, Any]:
        if call.query.get("grant_type") != "client_credential":
            return wechat_error(40002, "invalid grant_type")
        error = self._credential_error(call)
        if error:
            return error
        with self._lock:
            lifetime = self.token_expires_in
            now = self.clock()
            if self._token is not None:
                self._previous = dataclasses.replace(self._token, retired=now)
            self._token = AccessToken(secrets.token_urlsafe(48), now, lifetime)
            return {"access_token": self._token.value, "expires_in": lifetime}

    @route("/cgi-bin/ticket/getticket", "GET")
    def getticket(self, call: Call) -> dict[str, Any]:
        error = self._token_error(call.query.get("access_token"))
        if error:
            return error
        if call.query.get("type") != "jsapi":
            return wechat_error(40097, "invalid args")
        return {
            "errcode": 0,
            "errmsg": "ok",
            "ticket": secrets.token_urlsafe(64),
            "expires_in": TOKEN_LIFETIME,
        }

    # -- template messages -----------------------------------------------
    @route("/cgi-bin/message/template/send", "POST")
    def template_send(self, call: Call) -> dict[str, Any]:
        error = self._token_error(call.query.get("access_token"))
        if error:
            return error
        try:
            message = call.json()
        except ValueError:
            return wechat_error(47001, "data format error")
        if not isinstance(message, dict) or not message.get("touser"):
            return wechat_error(40003, "invalid openid")
        if not message.get("template_id"):
            return wechat_error(40037, "invalid template_id")
        with self._lock:
            self.messages.append(message)
            msgid = next(self._msgids)
        return {"errcode": 0, "errmsg": "ok", "msgid": msgid}

    # -- sign-in page ----------------------------------------------------
    @route(AUTHORIZE, "GET", "POST")
    def authorize(self, call: Call) -> Answer:
        problem = self._authorize_problem(call.query)
        if problem:
            return _page("授权失败", f"<p class=error>{html.escape(problem)}</p>", status=400)
        if call.method == "GET":
            return _page("微信授权登录", _consent_form(call.uri))
        chosen = dict(parse_qsl(call.text))
        openid, nickname = _chosen_identity(chosen)
        if not nickname:
            return _page("授权失败", "<p class=error>请选择用户或填写昵称</p>", status=400)
        code = self.issue_code(openid=openid, nickname=nickname)
        target = _with_query(call.query["redirect_uri"], code=code, state=call.query.get("state", ""))
        return Answer(status=302, body="", headers={"Location": target})

    def _authorize_problem(self, query: dict[str, str]) -> str | None:
        if query.get("appid") != self.app_id:
            return "appid参数错误"
        if query.get("response_type") != "code":
            return "response_type参数错误"
        if query.get("scope") not in SCOPES:
            return "scope参数错误"
        redirect = urlsplit(query.get("redirect_uri", ""))
        if redirect.scheme not in ("http", "https") or redirect.hostname not in LOOPBACK:
            return "redirect_uri参数错误"
        return None

    # -- controls --------------------------------------------------------
    @control("code")
    def _control_code(self, call: Call) -> dict[str, str]:
        data = call.body_fields()
        code = self.issue_code(
            openid=data.get("openid"),
            unionid=data.get("unionid", AUTO),
            nickname=data.get("nickname", "微信用户"),
        )
        return {"code": code}

    @control("messages", "GET")
    def _control_messages(self, call: Call) -> list[dict[str, Any]]:
        return list(self.messages)


def nickname_openid(nickname: str) -> str:
    """The openid that a typed-in nickname signs in as."""
    return "o-nick-" + hashlib.sha256(nickname.encode("utf-8")).hexdigest()[:20]


def _chosen_identity(form: dict[str, str]) -> tuple[str, str]:
    known = dict(DEMO_USERS)
    if form.get("openid") in known:
        return form["openid"], known[form["openid"]]
    nickname = form.get("nickname", "").strip()
    return nickname_openid(nickname), nickname


def _with_query(url: str, **values: str) -> str:
    parts = urlsplit(url)
    query = "&".join(q for q in (parts.query, urlencode(values)) if q)
    return urlunsplit(parts._replace(query=query))


def _consent_form(action: str) -> str:
    action = html.escape(action)
    users = "".join(
        f'<button name="openid" value="{html.escape(openid)}">{html.escape(nickname)}</button>'
        for openid, nickname in DEMO_USERS
    )
    return (
        f'<p>选择一位演示用户登录：</p><form method="post" action="{action}" class=users>{users}</form>'
        f'<form method="post" action="{action}"><label>或填写昵称 '
        '<input name="nickname" maxlength="32" required></label> <button>确认登录</button></form>'
    )


def _page(title: str, content: str, status: int = 200) -> Answer:
    body = (
        '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        f"<title>{title}</title><style>body{{font-family:sans-serif;max-width:28rem;margin:2rem auto;"
        "padding:0 1rem}button{margin:.25rem;padding:.5rem 1rem}.error{color:#b00020}</style></head>"
        f"<body><h1>{title}</h1>{content}</body></html>"
    )
    return Answer(status=status, body=body, content_type="text/html; charset=utf-8")
