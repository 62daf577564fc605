"""The map web service's reverse geocoder, ``GET /ws/geocoder/v1/``.

Query ``location=lat,lng`` and ``key``. Answers with HTTP 200 and a JSON
body whose ``status`` is 0 ("query ok") with ``result.address`` and
``result.address_component`` (``nation``, ``province``, ``city``,
``district``, ``street``, ``street_number``); a malformed key answers 311
"key格式错误", a well-formed unknown key 110 "请求来源未被授权", a bad
location 310 "请求参数信息有误". Other statuses and HTTP errors are scripted
(``map.script(GEOCODER, {"status": 121, "message": "..."})``,
``map.fail(GEOCODER, 404)``).

Places: ``map.place`` answers every location unless ``map.places`` holds one
for the exact ``location`` text; both are reset to the default.
Control: ``POST /_sim/place`` ``{"location"?: "lat,lng", "city", "address",
...}`` sets a place.
"""

from __future__ import annotations

import re
import secrets
from dataclasses import asdict, dataclass, replace
from typing import Any

from simulators.frame import Call, Simulator, control, route

GEOCODER = "/ws/geocoder/v1/"
KEY_FORM = re.compile(r"[A-Z0-9]{5}(-[A-Z0-9]{5}){5}")


@dataclass(frozen=True)
class Place:
    """What the geocoder tells of a position."""

    address: str = "上海市黄浦区南京东路300号"
    nation: str = "中国"
    province: str = "上海市"
    city: str = "上海市"
    district: str = "黄浦区"
    street: str = "南京东路"
    street_number: str = "南京东路300号"
    adcode: str = "310101"


class MapService(Simulator):
    """The geocoder for one service key."""

    name = "map"

    def __init__(self, key: str, **serving: Any) -> None:
        self.key = key
        super().__init__(**serving)

    def reset_state(self) -> None:
        self.place = Place()
        self.places: dict[str, Place] = {}

    @route(GEOCODER, "GET")
    def geocoder(self, call: Call) -> dict[str, Any]:
        key = call.query.get("key", "")
        if key != self.key:
            if KEY_FORM.fullmatch(key):
                return self._status(110, "请求来源未被授权")
            return self._status(311, "key格式错误")
        location = call.query.get("location", "")
        position = parse_location(location)
        if position is None:
            return self._status(310, "请求参数信息有误")
        place = self.places.get(location, self.place)
        lat, lng = position
        component = asdict(place)
        address, adcode = component.pop("address"), component.pop("adcode")
        return {
            "status": 0,
            "message": "query ok",
            "request_id": secrets.token_hex(16),
            "result": {
                "location": {"lat": lat, "lng": lng},
                "address": address,
                "formatted_addresses": {"recommend": address, "rough": address},
                "address_component": component,
                "ad_info": {
                    "nation_code": "156",
                    "adcode": adcode,
                    "name": place.nation + place.province + place.city + place.district,
                    "location": {"lat": lat, "lng": lng},
                    "nation": place.nation,
                    "province": place.province,
                    "city": place.city,
                    "district": place.district,
                },
            },
        }

    @staticmethod
    def _status(status: int, message: str) -> dict[str, Any]:
        return {"status": status, "message": message, "request_id": secrets.token_hex(16)}

    @control("place")
    def _control_place(self, call: Call) -> None:
        data = dict(call.body_fields())
        location = data.pop("location", None)
        place = replace(Place(), **data)
        if location is None:
            self.place = place
        else:
            self.places[location] = place


def parse_location(text: str) -> tuple[float, float] | None:
    """``"lat,lng"`` as numbers, None unless both are in range."""
    parts = text.split(",")
    if len(parts) != 2:
        return None
    try:
        lat, lng = float(parts[0]), float(parts[1])
    except ValueError:
        return None
    if not (-90 <= lat <= 90 and -180 <= lng <= 180):
        return None
    return lat, lng
