"""The chain's ordering agent: catalogue methods and automatic ordering.

Every ``.asmx`` method is a JSON POST answered ASP.NET style,
``{"d": {"code": 0, "data": "<JSON text>"}}``. One simulator serves both
hosts of the service (``agent_url`` and ``auto_order_url``).

Login (this service's own design): ``POST /RUVOCore.asmx/RUVO_Login`` with
``{"account", "ts", "sign"}``, where ``ts`` is the Unix time in seconds as
text and ``sign`` is the same MD5 as the ``token`` header of
``ruvoautoorder.aspx`` (``agent_sign(account, ts, secret, constant)``), so
the shared secret never travels. Answers
``{"d": {"code": 0, "data": "{\\"token\\": \\"…\\", \\"expires_in\\": 7200}"}}``;
a wrong account, sign or stale ``ts`` gives code 1 with ``data`` "".

Catalogue (``RUVOCore.asmx/``): ``RUVO_GetCity``, ``RUVO_GetStoreByCityAndKeyWord``,
``RUVO_GetStoreByLbs``, ``RUVOAPI_GetMenu`` check the body's ``token``: one
not issued by the login, or older than ``token_ttl``, answers code -2
(``expire_tokens()`` ends every token). Data comes from ``agent.cities``,
``agent.stores`` (filtered by ``gbcitycode``/``cityname`` when a store has
them, and by ``keyword`` in name or address) and ``agent.set_menu(classes,
ticket=, storecode=, date=)`` (the most specific match wins, else the default
menu).

Automatic ordering: ``POST /ruvoautoorder.aspx`` checks the headers
``token`` (MD5 above), ``ts`` (within ``ts_window`` seconds of the clock) and
``sn`` "1", and the body's numbers ``userid``, ``productid``, ``num``,
``price`` and texts ``orderno``, ``sku``, ``skuid``, ``indate``; it answers
``{"url": "https://…/<uuid>"}`` (no ``d``) or ``{"code": -1, "msg": …}``.
``POST /Core.asmx/RUVO_Auto_UpdateOrderDetail`` takes ``mutildata`` and
``orderdetail`` as JSON text and the ``uuid``, and refuses (code 2, "门店已打烊") the
order of a store it lists outside that store's ``starttime``–``endtime`` (Asia/Shanghai,
both minutes included; "24:00" ends the day), as the real agent does; ``POST
/Core.asmx/RUVO_Auto_GetDoneOrder`` ``{"uuid"}`` answers what
``set_done_order(uuid, placed(...), failed(), code=0)`` set, else for a
detailed order one placed dish with a generated pickup code, else code -1.

Scripting per account or order: ``agent.script(GET_MENU, NO_D, match={"ticket": "T1"})``,
``agent.script(GET_CITY, EXPIRED)`` for one -2.
Controls: ``POST /_sim/done_order`` ``{"uuid", "code", "dishes": [{"orderNumber",
"phone"} | {"failed": true}]}``, ``POST /_sim/expire_tokens``, ``GET /_sim/orders``.
"""

from __future__ import annotations

import hashlib
import json
import secrets
import time
import uuid as uuidlib
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from typing import Any

from simulators.frame import Answer, Call, Simulator, control, route

LOGIN = "/RUVOCore.asmx/RUVO_Login"
GET_CITY = "/RUVOCore.asmx/RUVO_GetCity"
STORES_BY_KEYWORD = "/RUVOCore.asmx/RUVO_GetStoreByCityAndKeyWord"
STORES_BY_LBS = "/RUVOCore.asmx/RUVO_GetStoreByLbs"
GET_MENU = "/RUVOCore.asmx/RUVOAPI_GetMenu"
AUTO_ORDER = "/ruvoautoorder.aspx"
UPDATE_DETAIL = "/Core.asmx/RUVO_Auto_UpdateOrderDetail"
DONE_ORDER = "/Core.asmx/RUVO_Auto_GetDoneOrder"

ORDER_PAGE = "https://autoorder.ruvo.invalid/order"
SHANGHAI = timezone(timedelta(hours=8))
STORE_CLOSED = "门店已打烊"
INDATE_FORMAT = "%Y-%m-%d %H:%M:%S"
ASMX_TYPE = "application/json; charset=utf-8"


def agent_sign(account: str, ts: str, secret: str, constant: str) -> str:
    """Lower-case hex MD5 of "account#ts#secret#constant#account"."""
    text = "#".join((account, ts, secret, constant, account))
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def asmx(code: int, data: Any = "") -> Answer:
    """An ASP.NET reply; ``data`` other than text is sent as JSON text."""
    text = data if isinstance(data, str) else json.dumps(data, ensure_ascii=False)
    return Answer(json={"d": {"code": code, "data": text}}, content_type=ASMX_TYPE)


EXPIRED = asmx(-2)
NO_D = Answer(json={"Message": "服务器无法处理请求。"}, content_type=ASMX_TYPE)


def placed(order_number: str, phone: str = "13800138000") -> dict[str, Any]:
    """A per-dish result of a placed dish."""
    return {"code": 0, "result": json.dumps({"orderNumber": order_number, "phone": phone})}


def failed() -> dict[str, Any]:
    """A per-dish result of a dish the kitchen did not take."""
    return {"code": 1, "result": ""}


def default_cities() -> list[dict[str, Any]]:
    rows = [
        ("上海", "Shanghai", "310100", 31.230416, 121.473701),
        ("北京", "Beijing", "110100", 39.904179, 116.407387),
        ("广州", "Guangzhou", "440100", 23.129110, 113.264385),
        ("深圳", "Shenzhen", "440300", 22.543099, 114.057868),
        ("杭州", "Hangzhou", "330100", 30.274084, 120.155070),
    ]
    return [
        {"cityNameZh": zh, "cityNameEn": en, "gbCityCode": code, "latitude": lat, "longitude": lng}
        for zh, en, code, lat, lng in rows
    ]


def default_stores() -> list[dict[str, Any]]:
    rows = [
        ("SH0001", "南京东路店", "上海市黄浦区南京东路300号", "021-63500001", 31.2371, 121.4803, "310100", "上海"),
        ("SH0002", "徐家汇店", "上海市徐汇区漕溪北路88号", None, 31.1949, 121.4370, "310100", "上海"),
        ("BJ0001", "王府井店", "北京市东城区王府井大街138号", "010-65280001", 39.9149, 116.4108, "110100", "北京"),
    ]
    return [
        {
            "storecode": code,
            "storename": name,
            "address": address,
            "phone": phone,
            "starttime": "00:00",
            "endtime": "24:00",
            "lat": lat,
            "lng": lng,
            "gbcitycode": city_code,
            "cityname": city,
            "bookingMerge": {"boolOpenTime": True},
        }
        for code, name, address, phone, lat, lng, city_code, city in rows
    ]


def menu_entry(link_id: str, name: str, price: int, sale_flag: str = "Y") -> dict[str, Any]:
    return {
        "linkId": link_id,
        "saleFlag": sale_flag,
        "nameCn": name,
        "descCn": f"{name}（模拟）",
        "imageUrl": f"{link_id}.png",
        "price": price,
    }


def default_menu() -> list[dict[str, Any]]:
    return [
        {
            "className": "汉堡",
            "menuList": [
                menu_entry("1001", "经典牛肉汉堡", 1990),
                menu_entry("1002", "香辣鸡腿汉堡", 1850),
                menu_entry("1003", "鳕鱼汉堡", 1650, sale_flag="N"),
            ],
        },
        {
            "className": "饮品",
            "childClassList": [
                {"className": "热饮", "menuList": [menu_entry("2001", "热拿铁", 1250)]},
                {"className": "冷饮", "menuList": [menu_entry("2002", "柠檬茶", 990)]},
            ],
        },
    ]


@dataclass
class AutoOrder:
    """An automatic order as the agent holds it."""

    uuid: str
    headers: dict[str, str]
    body: dict[str, Any]
    pickup_code: str
    mutildata: list[Any] | None = None
    orderdetail: dict[str, Any] | None = None
    raw_detail: dict[str, str] = field(default_factory=dict)


class Agent(Simulator):
    """The ordering agent for one agent account."""

    name = "agent"

    def __init__(
        self,
        account: str,
        secret: str,
        constant: str,
        *,
        ts_window: int = 300,
        token_ttl: int = 7200,
        **serving: Any,
    ) -> None:
        self.account = account
        self.secret = secret
        self.constant = constant
        self.ts_window = ts_window
        self.token_ttl = token_ttl
        self.clock = time.time
        super().__init__(**serving)

    def reset_state(self) -> None:
        self.cities = default_cities()
        self.stores = default_stores()
        self._menus: list[tuple[dict[str, str], list[Any]]] = []
        self._tokens: dict[str, float] = {}
        self.orders: dict[str, AutoOrder] = {}
        self._done: dict[str, Answer] = {}

    # -- test helpers ----------------------------------------------------
    def issue_token(self) -> str:
        """A valid agent token, as the login would hand out."""
        token = secrets.token_hex(16)
        with self._lock:
            self._tokens[token] = self.clock() + self.token_ttl
        return token

    def expire_tokens(self) -> None:
        with self._lock:
            self._tokens.clear()

    def set_menu(
        self,
        classes: list[Any],
        *,
        ticket: str | None = None,
        storecode: str | None = None,
        date: str | None = None,
    ) -> None:
        criteria = {k: v for k, v in (("ticket", ticket), ("storecode", storecode), ("date", date)) if v}
        with self._lock:
            self._menus.append((criteria, classes))

    def set_done_order(
        self, uuid: str, *dishes: dict[str, Any], code: int = 0, data: str | None = None
    ) -> None:
        """What ``RUVO_Auto_GetDoneOrder`` answers for ``uuid`` from now on."""
        text = data if data is not None else (json.dumps(list(dishes)) if code == 0 else "")
        with self._lock:
            self._done[uuid] = asmx(code, text)

    # -- checks ----------------------------------------------------------
    def _fresh_ts(self, ts: Any) -> bool:
        return isinstance(ts, str) and ts.isdigit() and abs(self.clock() - int(ts)) <= self.ts_window

    def _valid_sign(self, ts: Any, sign: Any) -> bool:
        return self._fresh_ts(ts) and sign == agent_sign(self.account, ts, self.secret, self.constant)

    def _token_valid(self, call: Call) -> bool:
        expiry = self._tokens.get(str(call.body_fields().get("token", "")))
        return expiry is not None and self.clock() < expiry

    # -- login and catalogue ---------------------------------------------
    @route(LOGIN)
    def login(self, call: Call) -> Answer:
        data = call.body_fields()
        if data.get("account") != self.account or not self._valid_sign(data.get("ts"), data.get("sign")):
            return asmx(1)
        return asmx(0, {"token": self.issue_token(), "expires_in": self.token_ttl})

    @route(GET_CITY)
    def get_city(self, call: Call) -> Answer:
        if not self._token_valid(call):
            return EXPIRED
        return asmx(0, self.cities)

    @route(STORES_BY_KEYWORD)
    def stores_by_keyword(self, call: Call) -> Answer:
        if not self._token_valid(call):
            return EXPIRED
        data = call.body_fields()
        keyword = str(data.get("keyword") or "")
        found = [
            store
            for store in self.stores
            if _in_city(store, data.get("gbcitycode"), data.get("cityname"))
            and (not keyword or keyword in f"{store.get('storename', '')}{store.get('address', '')}")
        ]
        return asmx(0, found)

    @route(STORES_BY_LBS)
    def stores_by_lbs(self, call: Call) -> Answer:
        if not self._token_valid(call):
            return EXPIRED
        return asmx(0, {"stores": self.stores})

    @route(GET_MENU)
    def get_menu(self, call: Call) -> Answer:
        if not self._token_valid(call):
            return EXPIRED
        data = call.body_fields()
        best: tuple[int, list[Any]] | None = None
        for criteria, classes in self._menus:
            if all(str(data.get(k, "")) == v for k, v in criteria.items()):
                if best is None or len(criteria) >= best[0]:
                    best = (len(criteria), classes)
        return asmx(0, best[1] if best else default_menu())

    # -- automatic ordering ----------------------------------------------
    @route(AUTO_ORDER)
    def auto_order(self, call: Call) -> dict[str, Any]:
        headers = call.headers
        if headers.get("sn") != "1":
            return {"code": -1, "msg": "sn错误"}
        if not self._fresh_ts(headers.get("ts")):
            return {"code": -1, "msg": "ts已过期"}
        if not self._valid_sign(headers.get("ts"), headers.get("token")):
            return {"code": -1, "msg": "token验证失败"}
        body = call.body_fields()
        problem = _order_body_problem(body)
        if problem:
            return {"code": -1, "msg": f"参数错误：{problem}"}
        order_uuid = uuidlib.uuid4().hex
        pickup_code = "A" + "".join(secrets.choice("0123456789") for _ in range(4))
        with self._lock:
            self.orders[order_uuid] = AutoOrder(
                order_uuid, {k: headers[k] for k in ("token", "ts", "sn")}, body, pickup_code
            )
        return {"url": f"{ORDER_PAGE}/{order_uuid}"}

    @route(UPDATE_DETAIL)
    def update_order_detail(self, call: Call) -> Answer:
        data = call.body_fields()
        order = self.orders.get(str(data.get("uuid", "")))
        if order is None:
            return asmx(-1)
        try:
            mutildata = json.loads(data["mutildata"])
            orderdetail = json.loads(data["orderdetail"])
        except (KeyError, TypeError, ValueError):
            return asmx(1)
        if not isinstance(mutildata, list) or not isinstance(orderdetail, dict):
            return asmx(1)
        store = next((store for store in self.stores if store.get("storecode") == orderdetail.get("storecode")), None)
        if store is not None and not open_at(store, self.clock()):
            return asmx(2, STORE_CLOSED)
        with self._lock:
            order.mutildata, order.orderdetail = mutildata, orderdetail
            order.raw_detail = {"mutildata": data["mutildata"], "orderdetail": data["orderdetail"]}
        return asmx(0)

    @route(DONE_ORDER)
    def done_order(self, call: Call) -> Answer:
        order_uuid = str(call.body_fields().get("uuid", ""))
        scripted = self._done.get(order_uuid)
        if scripted is not None:
            return scripted
        order = self.orders.get(order_uuid)
        if order is None or order.orderdetail is None:
            return asmx(-1)
        return asmx(0, json.dumps([placed(order.pickup_code)]))

    # -- controls --------------------------------------------------------
    @control("done_order")
    def _control_done_order(self, call: Call) -> None:
        data = call.json()
        dishes = [
            failed() if dish.get("failed") else placed(dish["orderNumber"], dish.get("phone", "13800138000"))
            for dish in data.get("dishes", [])
        ]
        self.set_done_order(data["uuid"], *dishes, code=int(data.get("code", 0)))

    @control("expire_tokens")
    def _control_expire_tokens(self, call: Call) -> None:
        self.expire_tokens()

    @control("orders", "GET")
    def _control_orders(self, call: Call) -> list[dict[str, Any]]:
        with self._lock:
            return [
                {"uuid": o.uuid, "body": o.body, "orderdetail": o.orderdetail, "mutildata": o.mutildata}
                for o in self.orders.values()
            ]


def open_at(store: dict[str, Any], moment: float) -> bool:
    """Whether ``store`` takes orders at the Unix time ``moment``: "HH:MM" texts compare as times."""
    local = datetime.fromtimestamp(moment, SHANGHAI).strftime("%H:%M")
    return str(store.get("starttime", "00:00")) <= local <= str(store.get("endtime", "24:00"))


def _in_city(store: dict[str, Any], gbcitycode: Any, cityname: Any) -> bool:
    if "gbcitycode" in store and gbcitycode:
        return str(store["gbcitycode"]) == str(gbcitycode)
    if "cityname" in store and cityname:
        return str(store["cityname"]) == str(cityname)
    return True


def _order_body_problem(body: dict[str, Any]) -> str | None:
    for name in ("userid", "productid", "num", "price"):
        value = body.get(name)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            return name
    for name in ("orderno", "sku", "skuid", "indate"):
        if not isinstance(body.get(name), str):
            return name
    try:
        datetime.strptime(body["indate"], INDATE_FORMAT)
    except ValueError:
        return "indate"
    return None
