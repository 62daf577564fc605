"""The outside world on 127.0.0.1 and the service settings that point at it.

Shared by the test session and ``make run``: both make throw-away credentials
and keys, start the simulators with them, and configure the service with the
same values, so nothing secret is ever committed.
"""
from __future__ import annotations

import configparser
import contextlib
from collections.abc import Iterator, Mapping
from dataclasses import dataclass
from pathlib import Path

from . import Simulators, start_all

from .keys import MerchantKey, merchant_key, throwaway_credentials

TEST_STORE = {
    'test_store_name': '测试门店',
    'test_store_address': '上海市黄浦区测试路1号',
    'test_store_code': 'SH0001',
    'test_order_uuid': '0123456789abcdef0123456789abcdef',
}
PICK_TEMPLATE_ID = 'pick-notice-template'
FRONT_PAGE_URL = 'http://127.0.0.1:8080/'
MENU_IMAGE_URL = 'http://127.0.0.1:8080/menu-images'


def service_credentials(credentials: dict[str, str]) -> dict[str, str]:
    """The configuration keys among ``credentials`` (the app id and secret go to a record)."""
    return {key: value for key, value in credentials.items() if not key.startswith('wechat_app_')}


@dataclass
class OutsideWorld:
    """Running simulators and the credentials they were started with."""

    sims: Simulators
    credentials: dict[str, str]
    merchant: MerchantKey
    platform_key_file: Path

    @property
    def app_id(self) -> str:
        return self.credentials['wechat_app_id']

    @property
    def app_secret(self) -> str:
        return self.credentials['wechat_app_secret']

    def settings(self, notify_url_base: str) -> dict[str, object]:
        """Every configuration key of the service, pointing at the simulators."""
        return {
            **self.sims.config(),
            **service_credentials(self.credentials),
            **TEST_STORE,
            'merchant_private_key_file': str(self.merchant.private_key_file),
            'wechat_pay_public_key_file': str(self.platform_key_file),
            'wechat_pay_public_key_id': self.sims.wechat_pay.public_key_id,
            'wechat_pay_certificates_refetch': 0.0,
            'notify_url_base': notify_url_base,
            'pick_template_id': PICK_TEMPLATE_ID,
            'front_page_url': FRONT_PAGE_URL,
            'menu_image_url': MENU_IMAGE_URL,
            'enable_test_routes': True,
            'outside_timeout': 10.0,
            'max_order_units': 50,
            # the simulated stores are open all day (a store's own hours say otherwise)
            'business_hours': '00:00-24:00',
        }

    def write_service_config(self, path: Path, notify_url_base: str, **options: object) -> None:
        """The service's configuration file, readable by its owner only: ``settings`` and ``options``
        over them."""
        parser = configparser.RawConfigParser()
        values = {**self.settings(notify_url_base), **options}
        parser['options'] = {key: str(value) for key, value in values.items()}
        path.touch(mode=0o600)
        with path.open('w', encoding='utf-8') as handle:
            parser.write(handle)


def start_for_service(
    settings: Mapping[str, str], app_id: str, app_secret: str, merchant_public_key_pem: bytes | str, base_port: int = 0
) -> Simulators:
    """Every simulator, expecting the credentials the service holds under its configuration keys."""
    return start_all(
        app_id=app_id,
        app_secret=app_secret,
        merchant_public_key_pem=merchant_public_key_pem,
        apiv3_key=settings['apiv3_key'],
        mchid=settings['merchant_id'],
        serial_no=settings['merchant_serial_no'],
        map_key=settings['map_key'],
        agent_account=settings['agent_account'],
        agent_secret=settings['agent_secret'],
        agent_constant=settings['agent_constant'],
        base_port=base_port,
    )


@contextlib.contextmanager
def outside_world(
    directory: Path, credentials: dict[str, str] | None = None, base_port: int = 0
) -> Iterator[OutsideWorld]:
    """Starts every simulator with ``credentials`` (fresh ones by default); key files go to ``directory``."""
    credentials = credentials or throwaway_credentials()
    merchant = merchant_key(directory)
    sims = start_for_service(credentials, credentials['wechat_app_id'], credentials['wechat_app_secret'],
                             merchant.public_key_pem, base_port)
    try:
        platform_key_file = directory / 'wechat_pay_public_key.pem'
        platform_key_file.write_bytes(sims.wechat_pay.platform_public_key_pem)
        yield OutsideWorld(sims, credentials, merchant, platform_key_file)
    finally:
        sims.stop()
