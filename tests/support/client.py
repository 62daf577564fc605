"""An HTTP client for the service's routes, the way the front-end and WeChat Pay call them.

Every reply of a route the OpenAPI description names is checked against it.
"""
from __future__ import annotations

import json
from typing import Any

import requests

from tests.support.contract import check_reply

TIMEOUT = 30


class ApiClient:
    """POSTs to ``base_url + path`` and returns the ``requests.Response``."""

    def __init__(self, base_url: str) -> None:
        self.base_url = base_url.rstrip('/')
        self.session = requests.Session()

    def post(self, path: str, data: dict[str, Any] | None = None, **kwargs: Any) -> requests.Response:
        """A form post (``application/x-www-form-urlencoded``)."""
        return check_reply(self.session.post(self.base_url + path, data=data, timeout=TIMEOUT, **kwargs))

    def post_json(self, path: str, obj: Any, **kwargs: Any) -> requests.Response:
        """A raw JSON body, as ``json.dumps`` writes it."""
        body = json.dumps(obj, ensure_ascii=False).encode('utf-8')
        return self.post_raw(path, body, content_type='application/json', **kwargs)

    def post_notification(self, path: str, obj: Any, wechat_pay: Any, **kwargs: Any) -> requests.Response:
        """A notification as WeChat Pay posts it: the JSON body, signed by the simulator ``wechat_pay``."""
        body = json.dumps(obj, ensure_ascii=False)
        headers = {**wechat_pay.signed_headers(body), **kwargs.pop('headers', {})}
        return self.post_raw(path, body.encode('utf-8'), content_type='application/json', headers=headers, **kwargs)

    def post_raw(
        self, path: str, body: bytes, content_type: str = 'application/octet-stream', **kwargs: Any
    ) -> requests.Response:
        """Exactly these bytes as the body."""
        headers = {'Content-Type': content_type, **kwargs.pop('headers', {})}
        return check_reply(self.session.post(self.base_url + path, data=body, headers=headers, timeout=TIMEOUT,
                                               **kwargs))

    def get(self, path: str, **kwargs: Any) -> requests.Response:
        return check_reply(self.session.get(self.base_url + path, timeout=TIMEOUT, **kwargs))


    def close(self) -> None:
        self.session.close()
