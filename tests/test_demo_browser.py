"""The demo page in a real browser: the whole road of an order, from sign-in to pickup codes.

Chromium (Debian's, see ``tests.support.browser``) drives the page served by the
test server under /demo/; the page talks to the service and, for sign-in and
payment, to the WeChat simulators, all on 127.0.0.1.
"""
from __future__ import annotations

import datetime
from collections.abc import Iterator
from pathlib import Path

import pytest
import time_machine

from odoo.tools import config

from demo.seed import DEFAULT_POSITION, write_page_config
from simulators.wechat import DEMO_USERS
from tests.support.browser import chromium_executable, in_ci, keep_to_loopback, launch, missing_chromium_reason

ARTIFACTS = Path(__file__).resolve().parent.parent / 'test-artifacts'
# 20:00 in Shanghai: within business hours, so stores report their booking flag.
EVENING_IN_SHANGHAI = datetime.datetime(2024, 3, 1, 12, 0, tzinfo=datetime.timezone.utc)
PHONE = '13800138000'
STEP_TIMEOUT_MS = 20_000


@pytest.fixture(scope='session')
def browser() -> Iterator[object]:
    executable = chromium_executable()
    if executable is None:
        if in_ci():
            pytest.fail(missing_chromium_reason() + ' (CI must install it)')
        pytest.skip(missing_chromium_reason())
    from playwright.sync_api import sync_playwright

    with sync_playwright() as playwright:
        chromium = launch(playwright, executable)
        yield chromium
        chromium.close()


@pytest.fixture
def demo_url(server, world, tmp_path, monkeypatch) -> str:
    static_paths = write_page_config(tmp_path / 'demo-config', world.sims, world.app_id)
    monkeypatch.setitem(config, 'static_paths', static_paths)
    return server.url + '/demo/'


@pytest.fixture
def evening() -> Iterator[None]:
    with time_machine.travel(EVENING_IN_SHANGHAI, tick=True):
        yield


@pytest.fixture
def shop(env, make, sims) -> dict[str, object]:
    """Products on sale at the agent's default menu, grouped by type, with a choice product.

    The choice 热拿铁 costs 12.50 on its own and is sold at its offer's 9.90.
    """
    burgers = make.make_product_type(name='汉堡', number=1)
    drinks = make.make_product_type(name='饮品', number=2)
    burger = make.make_product(name='经典牛肉汉堡', link_id='1001', unit_price=19.9, type_id=burgers.id)
    make.make_product(name='鳕鱼汉堡', link_id='1003', unit_price=16.5, type_id=burgers.id)  # off sale
    latte = make.make_product(name='热拿铁', link_id='2001', unit_price=12.5, type_id=drinks.id)
    tea = make.make_product(name='柠檬茶', link_id='2002', unit_price=9.9, type_id=drinks.id)
    make.make_product(name='任选饮品', link_id='2001,2002', unit_price=9.9, type_id=drinks.id,
                      choices=[latte.id, tea.id])
    with env() as e:
        e['account.config'].create({'name': 'A1', 'ticket': 'T1', 'deviceid': 'D1'})
        e['keyword.config'].create({'name': 'hot_search', 'keyword': '南京，徐家汇'})
        e['keyword.config'].create({'name': 'remark', 'keyword': '少冰，不要酱'})
    vouchers = [make.make_coupon(code=f'BURGER{n}', name='牛肉汉堡兑换券', product_id=burger.id) for n in (1, 2)]
    return {'burger': burger, 'latte': latte, 'tea': tea, 'vouchers': vouchers}


@pytest.fixture
def open_page(browser, demo_url, shop, evening):
    """Opens the demo page in a fresh browser profile (a new customer's phone)."""
    contexts = []

    def opened():
        context = browser.new_context(
            locale='zh-CN', geolocation={'latitude': DEFAULT_POSITION['lat'], 'longitude': DEFAULT_POSITION['lng']},
            permissions=['geolocation'],
        )
        context.set_default_timeout(STEP_TIMEOUT_MS)
        keep_to_loopback(context)
        contexts.append(context)
        page = context.new_page()
        page.goto(demo_url)
        page.wait_for_selector('body[data-ready=true]')
        return page

    yield opened
    for context in contexts:
        context.close()


def sign_in(page, choose) -> None:
    """Through the WeChat simulator's authorisation page and back."""
    page.get_by_role('button', name='微信登录').click()
    page.wait_for_url('**/connect/oauth2/authorize?**')
    choose(page)
    page.wait_for_selector('#who:not([hidden])')


def redeem(page, code: str) -> None:
    page.fill('#voucher-code', code)
    page.get_by_role('button', name='兑换', exact=True).click()


def choose_store(page, storecode: str) -> None:
    page.locator(f'#store-list li[data-storecode="{storecode}"]').get_by_role('button').click()
    page.wait_for_selector('#menu-types .menu-type')


def use_voucher(page, code: str) -> None:
    page.locator(f'#voucher-list li[data-code="{code}"]').get_by_role('button', name='用券').click()


def add_product(page, name: str, choice: str | None = None) -> None:
    item = page.locator('#menu-types li', has=page.locator('strong', has_text=name)).first
    if choice:
        item.get_by_label(choice).check()
    item.get_by_role('button', name='加入购物车').click()


def submit_order(page) -> None:
    page.fill('#phone', PHONE)
    page.get_by_role('button', name='提交订单').click()
    page.wait_for_selector('#pay-sheet:not([hidden])')


def order_state(page, state: str):
    return page.locator(f'#order-list li[data-state="{state}"]')


def screenshot(page, name: str) -> None:
    ARTIFACTS.mkdir(exist_ok=True)
    page.locator('#orders').scroll_into_view_if_needed()
    page.screenshot(path=str(ARTIFACTS / name), full_page=True)


def test_customer_walks_from_sign_in_to_pickup_codes_with_a_voucher_and_a_paid_unit(open_page, env, sims, shop):
    page = open_page()
    demo_openid, demo_name = DEMO_USERS[1]
    sign_in(page, lambda p: p.get_by_role('button', name=demo_name).click())
    assert page.text_content('#user-name') == demo_name

    redeem(page, 'BURGER1')
    page.wait_for_selector('#voucher-list li[data-code="BURGER1"]')

    page.get_by_role('button', name='定位').click()
    page.wait_for_selector('#position-city:has-text("上海市")')
    assert page.input_value('#city-select') == '310100'
    page.get_by_role('button', name='附近门店').click()
    page.wait_for_selector('#store-list li[data-storecode="BJ0001"]')
    page.locator('#keywords').get_by_role('button', name='南京').click()
    page.get_by_role('button', name='按城市搜索门店').click()
    page.wait_for_selector('#store-list li[data-storecode="BJ0001"]', state='detached')
    store = page.locator('#store-list li[data-storecode="SH0001"]')
    assert '可预约' in store.text_content() and '0.97 公里' in store.text_content()
    choose_store(page, 'SH0001')

    menu = page.text_content('#menu-types')
    assert '经典牛肉汉堡' in menu and '柠檬茶' in menu and '鳕鱼汉堡' not in menu
    use_voucher(page, 'BURGER1')
    add_product(page, '任选饮品', choice='热拿铁')
    assert page.text_content('#basket-total') == '¥9.90'
    page.locator('#remarks').get_by_role('button', name='少冰').click()
    submit_order(page)
    assert page.text_content('#pay-amount') == '¥9.90'

    page.get_by_role('button', name='确认支付').click()
    page.wait_for_selector('#progress-state:has-text("已完成")')
    assert page.locator('#progress-lines .pick-code').count() == 2
    page.wait_for_selector('#order-list li[data-state="done"]')
    screenshot(page, 'demo-order-list-paid.png')

    with env() as e:
        order = e['sale.order'].search([('ruvo_user_id.openid', '=', demo_openid)])
        assert (order.state, order.is_paid, order.remark, order.amount) == ('done', True, '少冰', 9.9)
        assert sorted((line.product_id.id, bool(line.coupon_ids), bool(line.pick_code)) for line in order.line_ids) == \
            sorted([(shop['burger'].id, True, True), (shop['latte'].id, False, True)])
        assert e['ruvo.coupon'].search([('code', '=', 'BURGER1')]).state == 'done'
    assert len(sims.wechat.messages) == 2


def test_unpaid_order_is_cancelled_once_stale_and_gives_its_voucher_back(open_page, env, shop):
    page = open_page()
    sign_in(page, lambda p: (p.fill('input[name=nickname]', '王五'), p.get_by_role('button', name='确认登录').click()))

    redeem(page, 'NO-SUCH-CODE')
    page.wait_for_selector('#error:has-text("兑换券不存在或已兑换")')
    redeem(page, 'BURGER2')
    page.wait_for_selector('#voucher-list li[data-code="BURGER2"]')

    page.get_by_role('button', name='附近门店').click()
    page.wait_for_selector('#store-list li[data-storecode="SH0002"]')
    choose_store(page, 'SH0002')
    use_voucher(page, 'BURGER2')
    add_product(page, '经典牛肉汉堡')
    assert '兑换券 ×1 + 付费 ×1' in page.text_content('#basket-list')
    submit_order(page)
    page.get_by_role('button', name='暂不支付').click()
    order_state(page, 'draft').wait_for()
    assert page.locator('#voucher-list li[data-code="BURGER2"]').count() == 0

    with env() as e:
        order = e['sale.order'].search([('ruvo_user_id.name', '=', '王五')])
        stale = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) - datetime.timedelta(minutes=6)
        order.write({'create_date': stale})

    page.get_by_role('button', name='刷新').click()
    order_state(page, 'cancel').wait_for()
    page.wait_for_selector('#voucher-list li[data-code="BURGER2"]')
    screenshot(page, 'demo-order-list-cancelled.png')
    with env() as e:
        assert e['ruvo.coupon'].search([('code', '=', 'BURGER2')]).state == 'exchange'


def test_order_paid_by_vouchers_alone_is_placed_without_a_payment(open_page, env, sims):
    page = open_page()
    sign_in(page, lambda p: p.get_by_role('button', name=DEMO_USERS[2][1]).click())
    redeem(page, 'BURGER1')
    page.wait_for_selector('#voucher-list li[data-code="BURGER1"]')
    page.get_by_role('button', name='附近门店').click()
    choose_store(page, 'SH0001')
    use_voucher(page, 'BURGER1')
    assert page.text_content('#basket-total') == '¥0.00'
    page.fill('#phone', PHONE)
    page.get_by_role('button', name='提交订单').click()
    page.wait_for_selector('#progress-state:has-text("已完成")')
    assert page.is_hidden('#pay-sheet') and page.locator('#progress-lines .pick-code').count() == 1
    assert sims.wechat_pay.orders == {}
