"""What the demo page needs next to the service: its ``config.json`` and a customer with vouchers.

The page (``demo/page/``) is served under ``/demo/`` by the stand-in's
``static_paths`` setting. Its ``config.json`` names the WeChat simulator's
authorisation page and app id, the WeChat Pay simulator whose ``/_sim/pay``
stands in for the WeChat client's payment sheet, and the service's stale-draft
minutes, which the page tells a customer who has not paid yet; it is written to a directory
of its own that is listed before the page's, so the source tree stays clean.
"""
from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import odoo

from simulators import Simulators
from simulators.wechat import AUTHORIZE, DEMO_USERS

PAGE_DIR = Path(__file__).resolve().parent / 'page'
PREFIX = '/demo/'
# People's Square, Shanghai: the geocoder simulator's default place is nearby.
DEFAULT_POSITION = {'lat': 31.2304, 'lng': 121.4737}
CUSTOMER_VOUCHERS = (('DEMO-GIFT-1', '1001'), ('DEMO-GIFT-2', '2001'))


def page_config(sims: Simulators, app_id: str) -> dict[str, Any]:
    """The page's settings: where to sign in, who stands in for the payment sheet, how long a draft waits."""
    from odoo.addons.ruvo_api.helpers.settings import setting  # importable once the addon is loaded

    return {
        'app_id': app_id,
        'wechat_authorize_url': sims.wechat.url + AUTHORIZE,
        'wechat_pay_url': sims.wechat_pay.url,
        'keyword_type': 'hot_search',
        'remark_type': 'remark',
        # Where the nearby stores are looked for when the browser cannot tell.
        'position': {**DEFAULT_POSITION, 'name': '上海人民广场'},
        'stale_draft_minutes': setting('stale_draft_minutes'),
    }


def page_paths(directory: Path) -> str:
    """The ``static_paths`` value serving ``directory``'s ``config.json`` before the page."""
    return f'{PREFIX}={directory},{PREFIX}={PAGE_DIR}'


def write_page_config(directory: Path, sims: Simulators, app_id: str) -> str:
    """Writes ``config.json`` into ``directory``; returns the ``static_paths`` value serving both."""
    directory.mkdir(parents=True, exist_ok=True)
    (directory / 'config.json').write_text(json.dumps(page_config(sims, app_id), ensure_ascii=False), 'utf-8')
    return page_paths(directory)


def seed_customer(registry: Any) -> str:
    """The first demo user of the sign-in page, already holding two redeemed vouchers; their name."""
    with registry.cursor() as cr:
        return _seed_customer(odoo.api.Environment(cr, odoo.SUPERUSER_ID, {}))


def _seed_customer(env: Any) -> str:
    from odoo.addons.ruvo_api.helpers.token import generate_token

    openid, nickname = DEMO_USERS[0]
    user = env['ruvo.user'].search([('openid', '=', openid)], limit=1) or env['ruvo.user'].create(
        {'name': nickname, 'openid': openid, 'unionid': 'u' + openid[1:], 'token': generate_token()}
    )
    for code, link_id in CUSTOMER_VOUCHERS:
        product = env['ruvo.product'].search([('link_id', '=', link_id)], limit=1)
        env['ruvo.coupon'].create({
            'code': code, 'name': f'{product.name}兑换券', 'product_id': product.id, 'state': 'exchange',
            'ruvo_user_id': user.id, 'start_date': '2024-01-01', 'end_date': '2099-12-31',
        })
    return nickname
