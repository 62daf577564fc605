"""Arranging records for a test, and wiping them between tests."""
from __future__ import annotations

import contextlib
import secrets
from collections.abc import Callable, Iterable, Iterator
from types import SimpleNamespace
from typing import Any

import odoo
from odoo import Command, api

# Children before parents, so that deleting never trips over a link.
ADDON_MODELS = (
    'ruvo.outside.call',
    'sale.refund.order',
    'sale.order.line',
    'sale.order',
    'ruvo.coupon',
    'ruvo.product.line',
    'ruvo.product',
    'ruvo.product.type',
    'ruvo.user',
    'api.config',
    'keyword.config',
    'account.config',
    'api.log',
)
# The store fields of an order as the front-end sends them.
STORE = {
    'store_name': '南京东路店',
    'store_code': 'SH0001',
    'store_address': '上海市黄浦区南京东路300号',
    'store_phone': '021-63500001',
    'city_name': '上海',
    'city_code': '310100',
    'remark': '少冰',
}
RUNTIME_PARAMETERS = ('token', 'jsapi_ticket', 'js_api_timestamp1', 'wechat_access_token')

EnvFactory = Callable[[], contextlib.AbstractContextManager[api.Environment]]


def environment(registry: Any) -> EnvFactory:
    """``with env() as e:`` gives a superuser Environment on a fresh cursor, committed on exit."""

    @contextlib.contextmanager
    def opened() -> Iterator[api.Environment]:
        with registry.cursor() as cr:
            yield api.Environment(cr, odoo.SUPERUSER_ID, {})

    return opened


def wipe(env: EnvFactory, app_id: str, app_secret: str) -> None:
    """Deletes every addon record and runtime parameter, then restores the "wxapi" credentials."""
    with env() as e:
        for model in ADDON_MODELS:
            e[model].search([]).unlink()
        e['ir.config_parameter'].search([('key', 'in', RUNTIME_PARAMETERS)]).unlink()
        e['api.config'].create({'name': 'wxapi', 'app_id': app_id, 'secret': app_secret})


def snapshot(record: Any, values: dict[str, Any]) -> SimpleNamespace:
    """What a factory made: the id and the values it wrote (the record's cursor closes)."""
    return SimpleNamespace(id=record.id, **values)


class Factories:
    """``make_*`` helpers; each commits its record and returns a snapshot with ``id``."""

    def __init__(self, env: EnvFactory) -> None:
        self.env = env

    def _create(self, model: str, values: dict[str, Any]) -> SimpleNamespace:
        with self.env() as e:
            record = e[model].create(values)
            return snapshot(record, {**values, **self._generated(record, values)})

    @staticmethod
    def _generated(record: Any, values: dict[str, Any]) -> dict[str, Any]:
        """Values the model filled in (references), and x2many ids instead of commands."""
        generated = {name: record[name] for name in ('name', 'number') if name in record._fields}
        generated.update({name: record[name].ids for name in values if name.endswith('_ids')})
        return generated

    def make_user(self, token: str | None = None, **values: Any) -> SimpleNamespace:
        """A signed-in ``ruvo.user``; ``token=None`` issues a fresh one."""
        openid = values.pop('openid', 'o' + secrets.token_urlsafe(20))
        return self._create(
            'ruvo.user',
            {
                'name': '测试用户',
                'openid': openid,
                'unionid': 'u' + openid[1:],
                'token': token or secrets.token_urlsafe(32),
                **values,
            },
        )

    def make_product_type(self, name: str = '汉堡', number: int = 1, **values: Any) -> SimpleNamespace:
        return self._create('ruvo.product.type', {'name': name, 'number': number, **values})

    def make_product(
        self, name: str = '牛肉汉堡', link_id: str = '1001', unit_price: float = 22.5, **values: Any
    ) -> SimpleNamespace:
        """A ``ruvo.product``; ``choices=[product ids]`` makes it a multiple-choice product."""
        choices = values.pop('choices', ())
        if choices:
            values.setdefault('is_multiple', True)
            values['line_ids'] = [Command.create({'product_id': choice}) for choice in choices]
        return self._create(
            'ruvo.product',
            {'name': name, 'link_id': link_id, 'unit_price': unit_price, 'image': f'http://127.0.0.1/{link_id}.png',
             **values},
        )

    def make_coupon(
        self, code: str | None = None, product_id: int | None = None, state: str = 'draft', **values: Any
    ) -> SimpleNamespace:
        """A ``ruvo.coupon``; ``user=`` a made user (or its id) holds it."""
        user = values.pop('user', None)
        if user is not None:
            values['ruvo_user_id'] = getattr(user, 'id', user)
        return self._create(
            'ruvo.coupon',
            {
                'code': code or secrets.token_hex(6).upper(),
                'name': '兑换券',
                'product_id': product_id,
                'state': state,
                'start_date': '2024-01-01',
                **values,
            },
        )

    def make_order(self, user: Any = None, lines: Iterable[dict[str, Any]] = (), **values: Any) -> SimpleNamespace:
        """A ``sale.order`` with one line per dict of ``lines`` (line field values)."""
        if user is not None:
            values['ruvo_user_id'] = getattr(user, 'id', user)
        values['line_ids'] = [Command.create(line) for line in lines]
        return self._create(
            'sale.order',
            {
                'phone': '13800138000',
                'type': '1',
                'store_name': '测试门店',
                'store_code': 'SH0001',
                'store_address': '上海市黄浦区测试路1号',
                'store_phone': '021-12345678',
                'city_name': '上海市',
                'city_code': '310100',
                'remark': '',
                **values,
            },
        )
