"""The ordering page on a phone: the whole road of an order, from sign-in to pickup codes and back.

Chromium (Debian's, see ``tests.support.browser``) drives the page served by the
test server under /demo/ at a phone's size; the page talks to the service and,
for sign-in and payment, to the WeChat simulators, all on 127.0.0.1. Each screen
leaves a screenshot in ``test-artifacts/``.
"""
from __future__ import annotations

import datetime
import json
from collections.abc import Iterator
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pytest
import time_machine

from odoo.tools import config

from demo.seed import DEFAULT_POSITION, write_page_config
from simulators import Answer
from simulators.wechat import DEMO_USERS
from simulators.wechat_pay import REFUNDS
from tests.support.browser import keep_to_loopback

ARTIFACTS = Path(__file__).resolve().parent.parent / 'test-artifacts'
# 20:00 in Shanghai: within business hours, so stores are open and report their booking flag.
EVENING_IN_SHANGHAI = datetime.datetime(2024, 3, 1, 12, 0, tzinfo=datetime.timezone.utc)
PHONE_VIEWPORT = {'width': 390, 'height': 844}
NARROW_PHONE_WIDTH = 360
PHONE = '13800138000'
STEP_TIMEOUT_MS = 20_000
JSAPI = '/v3/pay/transactions/jsapi'
IMAGES = '/demo/images/'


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
    """The agent's default menu as the demo data sells it, pictures included, and vouchers to redeem.

    The choice 热拿铁 costs 12.50 on its own and is sold at its offer's 9.90.
    """
    def product(name, link_id, price, type_id, image, **values):
        return make.make_product(name=name, link_id=link_id, unit_price=price, type_id=type_id,
                                 image=IMAGES + image, **values)

    burgers = make.make_product_type(name='汉堡', number=1, image=IMAGES + 'type-burger.svg')
    drinks = make.make_product_type(name='饮品', number=2, image=IMAGES + 'type-drink.svg')
    burger = product('经典牛肉汉堡', '1001', 19.9, burgers.id, '1001.svg', remark='双层牛肉饼')
    product('香辣鸡腿汉堡', '1002', 18.5, burgers.id, '1002.svg')
    product('鳕鱼汉堡', '1003', 16.5, burgers.id, '1003.svg')  # off sale
    latte = product('热拿铁', '2001', 12.5, drinks.id, '2001.svg')
    tea = product('柠檬茶', '2002', 9.9, drinks.id, '2002.svg')
    product('任选饮品', '2001,2002', 9.9, drinks.id, 'drinks.svg', choices=[latte.id, tea.id])
    with env() as e:
        e['account.config'].create({'name': 'A1', 'ticket': 'T1', 'deviceid': 'D1'})
        e['keyword.config'].create({'name': 'hot_search', 'keyword': '南京，徐家汇'})
        e['keyword.config'].create({'name': 'remark', 'keyword': '少冰，不要酱'})
    for n in (1, 2):
        make.make_coupon(code=f'BURGER{n}', name='牛肉汉堡兑换券', product_id=burger.id)
    make.make_coupon(code='LATTE1', name='热拿铁兑换券', product_id=latte.id)
    return {'burger': burger, 'latte': latte, 'tea': tea}


class Phone:
    """One customer's phone: a fresh browser profile at 390×844 that keeps to 127.0.0.1.

    ``located``: whether the customer lets the page know where the phone is.
    """

    def __init__(self, browser, url: str, located: bool = True) -> None:
        where = {'geolocation': {'latitude': DEFAULT_POSITION['lat'], 'longitude': DEFAULT_POSITION['lng']},
                 'permissions': ['geolocation']} if located else {}
        self.context = browser.new_context(
            viewport=PHONE_VIEWPORT, device_scale_factor=2, is_mobile=True, has_touch=True, locale='zh-CN', **where,
        )
        self.context.set_default_timeout(STEP_TIMEOUT_MS)
        self.refused = keep_to_loopback(self.context)
        self.page = self.context.new_page()
        self.page.clock.set_fixed_time(EVENING_IN_SHANGHAI)
        self.api_calls: list[tuple[str, str]] = []
        self.page.on('request', self._record)
        self.page.goto(url)
        self.page.wait_for_selector('body[data-ready=true]')

    def _record(self, request) -> None:
        if '/api/' in request.url:
            self.api_calls.append((urlsplit(request.url).path, request.post_data or ''))

    def screen(self, name: str) -> None:
        self.page.wait_for_selector(f'body[data-screen="{name}"]')

    def shot(self, name: str) -> None:
        """The viewport as the customer sees it, after the pictures arrived."""
        ARTIFACTS.mkdir(exist_ok=True)
        self.page.wait_for_function(
            '[...document.images].every((image) => image.complete || image.offsetParent === null)')
        self.page.screenshot(path=str(ARTIFACTS / f'demo-{name}.png'))

    def close(self) -> None:
        self.context.close()


@pytest.fixture
def phone(browser, demo_url, shop, evening) -> Iterator[object]:
    phones = []

    def opened(located: bool = True) -> Phone:
        phones.append(Phone(browser, demo_url, located))
        return phones[-1]

    yield opened
    for opened_phone in phones:
        assert opened_phone.refused == []
        opened_phone.close()


def sign_in(phone: Phone, choose) -> None:
    """Through the WeChat simulator's authorisation page and back to the home screen."""
    phone.page.get_by_role('button', name='微信登录').click()
    phone.page.wait_for_url('**/connect/oauth2/authorize?**')
    choose(phone.page)
    phone.screen('home')


def as_demo_user(index: int):
    return lambda page: page.get_by_role('button', name=DEMO_USERS[index][1]).click()


def as_nickname(nickname: str):
    def choose(page) -> None:
        page.fill('input[name=nickname]', nickname)
        page.get_by_role('button', name='确认登录').click()
    return choose


def redeem(page, code: str) -> None:
    page.fill('#voucher-code', code)
    page.get_by_role('button', name='兑换', exact=True).click()


def open_store(phone: Phone, storecode: str) -> None:
    phone.page.locator(f'#store-list li[data-storecode="{storecode}"]').get_by_role('button', name='去点餐').click()
    phone.screen('menu')
    phone.page.wait_for_selector('#menu-types .dish')


def dish(page, name: str):
    return page.locator('#menu-types .dish', has=page.locator('strong', has_text=name)).first


def to_basket(phone: Phone) -> None:
    phone.page.get_by_role('link', name='去结算').click()
    phone.screen('basket')


def use_voucher(page, code: str) -> None:
    page.locator(f'#basket-vouchers li[data-code="{code}"]').get_by_role('button', name='使用').click()


def assert_fits_the_phone(page) -> None:
    """No sideways scrolling, even 360 px wide, and every visible control is a 44 px target."""
    page.set_viewport_size({**PHONE_VIEWPORT, 'width': NARROW_PHONE_WIDTH})
    widest = page.evaluate("""() => Math.max(document.documentElement.scrollWidth,
        ...[...document.querySelectorAll('body *')].map((node) => node.getBoundingClientRect().right))""")
    page.set_viewport_size(PHONE_VIEWPORT)
    assert widest <= NARROW_PHONE_WIDTH
    small = page.evaluate("""() => [...document.querySelectorAll('button, a, input:not([type=radio]), .segmented span')]
        .filter((node) => node.offsetParent !== null)
        .map((node) => [node.textContent.trim() || node.id || node.name, node.getBoundingClientRect()])
        .filter(([, box]) => box.height < 44 || box.width < 44)
        .map(([name, box]) => `${name} ${Math.round(box.width)}×${Math.round(box.height)}`)""")
    assert small == []


def token_of(post_data: str) -> str | None:
    if post_data.startswith('{'):
        return json.loads(post_data).get('token')
    return parse_qs(post_data).get('token', [None])[0]


def test_customer_orders_with_a_voucher_and_a_choice_pays_and_finds_the_pickup_codes_again(phone, env, sims, shop):
    customer = phone()
    page = customer.page
    customer.shot('1-sign-in')
    sign_in(customer, as_demo_user(1))
    assert page.text_content('#user-name') == DEMO_USERS[1][1]

    redeem(page, 'BURGER1')
    page.wait_for_selector('#voucher-list li[data-code="BURGER1"]')
    assert page.is_visible('[data-notice="redeem"]:has-text("兑换成功")')
    customer.shot('2-home')
    assert_fits_the_phone(page)

    page.get_by_role('link', name='开始点餐').click()
    customer.screen('stores')
    page.wait_for_selector('#store-list li[data-storecode="SH0001"]')
    assert page.text_content('#city-name') == '上海'
    # Nearby: the two Shanghai stores, nearest first; Beijing is far beyond the radius.
    nearby = page.locator('#store-list li').evaluate_all('(items) => items.map((item) => item.dataset.storecode)')
    assert nearby == ['SH0001', 'SH0002']
    first = page.text_content('#store-list li[data-storecode="SH0001"]')
    assert '0.97 公里' in first and '营业中' in first and '可预约' in first
    customer.shot('3-stores-nearby')
    assert_fits_the_phone(page)

    page.get_by_role('button', name='上海 ▾').click()
    customer.screen('cities')
    page.wait_for_selector('#city-groups h3:has-text("B")')
    assert page.locator('#city-index a').all_text_contents() == ['B', 'G', 'H', 'S']
    customer.shot('4-cities')
    page.locator('#city-groups button', has_text='上海').click()
    customer.screen('stores')
    page.locator('#keywords').get_by_role('button', name='南京').click()
    page.wait_for_selector('#store-heading:has-text("南京")')
    assert page.locator('#store-list li').count() == 1
    customer.shot('5-stores-keyword')
    open_store(customer, 'SH0001')

    menu = page.text_content('#menu-types')
    assert '经典牛肉汉堡' in menu and '任选饮品' in menu and '鳕鱼汉堡' not in menu
    assert page.locator('#menu-rail button').all_text_contents() == ['汉堡', '饮品']
    assert page.evaluate("[...document.querySelectorAll('#menu-types img')].every((i) => i.naturalWidth > 0)")
    dish(page, '香辣鸡腿汉堡').get_by_role('button', name='增加 香辣鸡腿汉堡').click()
    dish(page, '香辣鸡腿汉堡').get_by_role('button', name='减少 香辣鸡腿汉堡').click()
    customer.shot('6-menu')
    assert_fits_the_phone(page)
    page.locator('#menu-rail').get_by_role('button', name='饮品').click()
    page.wait_for_selector('#menu-rail button.active:has-text("饮品")')

    dish(page, '任选饮品').get_by_role('button', name='选规格').click()
    page.locator('#choice-options').get_by_text('热拿铁').click()
    customer.shot('7-choice')
    page.get_by_role('button', name='加入购物车').click()
    assert (page.text_content('#bar-count'), page.text_content('#bar-total')) == ('1', '¥9.90')
    to_basket(customer)

    use_voucher(page, 'BURGER1')
    basket = page.text_content('#basket-list')
    assert '经典牛肉汉堡' in basket and '兑换券 ×1' in basket and '任选饮品（热拿铁）' in basket
    assert page.text_content('#basket-total') == '¥9.90'
    page.get_by_text('堂食').click()
    page.fill('#phone', PHONE)
    page.locator('#remarks').get_by_role('button', name='少冰').click()
    customer.shot('8-basket')
    assert_fits_the_phone(page)

    page.get_by_role('button', name='提交订单并支付').click()
    page.wait_for_selector('#pay-sheet:not([hidden])')
    assert page.text_content('#pay-amount') == '¥9.90'
    customer.shot('9-pay-sheet')
    page.get_by_role('button', name='确认支付').click()
    customer.screen('order')
    page.wait_for_selector('#order-state:has-text("已完成")')
    assert page.locator('#pick-codes .pick-code').count() == 2
    customer.shot('10-order-status')
    assert_fits_the_phone(page)

    with env() as e:
        order = e['sale.order'].search([('ruvo_user_id.openid', '=', DEMO_USERS[1][0])])
        assert (order.state, order.is_paid, order.type, order.remark, order.amount) == ('done', True, '2', '少冰', 9.9)
        assert sorted((line.product_id.id, bool(line.coupon_ids), bool(line.pick_code)) for line in order.line_ids) == \
            sorted([(shop['burger'].id, True, True), (shop['latte'].id, False, True)])
        assert e['ruvo.coupon'].search([('code', '=', 'BURGER1')]).state == 'done'
        codes = sorted(order.line_ids.mapped('pick_code'))
    assert len(sims.wechat.messages) == 2

    # After a reload the order is on screen again, then reopened from the order list.
    page.reload()
    page.wait_for_selector('#order-state:has-text("已完成")')
    assert sorted(page.locator('#pick-codes .pick-code').all_text_contents()) == codes
    page.get_by_role('link', name='返回订单列表').click()
    customer.screen('orders')
    page.wait_for_selector(f'#order-list li[data-order-id="{order.id}"][data-state="done"]')
    customer.shot('11-order-list')
    page.locator(f'#order-list li[data-order-id="{order.id}"] a').click()
    customer.screen('order')
    page.wait_for_selector('#order-lines li >> nth=1')
    assert sorted(page.locator('#order-lines .line-code').all_text_contents()) == codes
    assert '堂食' in page.text_content('#order-facts') and not page.is_visible('text=申请退款')

    # Every call but the sign-in itself carries the customer's token.
    assert {path for path, body in customer.api_calls if not token_of(body)} == {'/api/post_user_login'}


def test_refused_payment_is_told_beside_the_pay_button_and_the_stale_order_gives_its_voucher_back(phone, env, sims):
    sims.wechat_pay.script(JSAPI, Answer(status=400, json={'code': 'INVALID_REQUEST', 'message': '商户号已暂停交易'}))
    customer = phone()
    page = customer.page
    sign_in(customer, as_nickname('王五'))

    redeem(page, 'NO-SUCH-CODE')
    page.wait_for_selector('[data-error="redeem"]:has-text("兑换券不存在或已兑换")')
    assert page.input_value('#voucher-code') == 'NO-SUCH-CODE'
    redeem(page, 'BURGER2')
    page.wait_for_selector('#voucher-list li[data-code="BURGER2"]')
    page.locator('#voucher-list li[data-code="BURGER2"]').get_by_role('button', name='去使用').click()

    customer.screen('stores')
    open_store(customer, 'SH0002')
    assert page.text_content('#bar-count') == '1'
    dish(page, '经典牛肉汉堡').get_by_role('button', name='增加 经典牛肉汉堡').click()
    to_basket(customer)
    assert '兑换券 ×1' in page.text_content('#basket-list') and page.text_content('#basket-total') == '¥19.90'
    page.fill('#phone', '1380013')
    page.get_by_role('button', name='提交订单并支付').click()
    assert page.locator('[data-error="phone"]').is_visible()
    page.fill('#phone', PHONE)
    page.get_by_role('button', name='提交订单并支付').click()

    refusal = page.locator('[data-error="checkout"]')
    refusal.wait_for()
    assert '商户号已暂停交易' in refusal.text_content()
    assert refusal.evaluate('(node) => node.getBoundingClientRect().top >= 0'
                            ' && node.getBoundingClientRect().bottom <= innerHeight')
    assert page.input_value('#phone') == PHONE and page.locator('#basket-list li').count() == 1
    customer.shot('12-payment-refused')
    page.reload()
    customer.screen('basket')
    page.wait_for_selector('#basket-list li')
    assert page.input_value('#phone') == PHONE and '兑换券 ×1' in page.text_content('#basket-list')
    assert page.text_content('#basket-total') == '¥19.90'

    page.get_by_role('button', name='重新发起支付').click()
    page.wait_for_selector('#pay-sheet:not([hidden])')
    page.get_by_role('button', name='暂不支付').click()
    customer.screen('order')
    page.wait_for_selector('#order-state:has-text("待支付")')
    assert page.is_visible('#order-actions >> text=去支付')
    customer.shot('13-order-awaiting-payment')
    page.get_by_role('button', name='返回').click()
    customer.screen('orders')
    page.get_by_role('link', name='首页').click()
    page.wait_for_selector('#current-order:has-text("待支付")')
    customer.shot('14-home-current-order')
    with env() as e:
        order = e['sale.order'].search([('ruvo_user_id.name', '=', '王五')])
        assert (len(order), order.state, order.amount) == (1, 'draft', 19.9)
        stale = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) - datetime.timedelta(minutes=6)
        order.write({'create_date': stale})
    with env() as e:
        # the scheduler's run that cancels it
        e.ref('ruvo_api.ir_cron_cancel_stale_drafts').method_direct_trigger()

    page.get_by_role('link', name='订单', exact=True).click()
    customer.screen('orders')
    page.wait_for_selector(f'#order-list li[data-order-id="{order.id}"][data-state="cancel"]')
    customer.shot('15-order-list-cancelled')
    page.get_by_role('link', name='首页').click()
    page.wait_for_selector('#voucher-list li[data-code="BURGER2"]')
    with env() as e:
        assert e['ruvo.coupon'].search([('code', '=', 'BURGER2')]).state == 'exchange'


def test_order_paid_by_vouchers_alone_is_placed_without_a_payment(phone, env, sims, shop):
    customer = phone()
    page = customer.page
    sign_in(customer, as_demo_user(2))
    for code in ('BURGER1', 'LATTE1'):
        redeem(page, code)
        page.wait_for_selector(f'#voucher-list li[data-code="{code}"]')
    page.locator('#voucher-list li[data-code="BURGER1"]').get_by_role('button', name='去使用').click()
    customer.screen('stores')
    open_store(customer, 'SH0001')
    dish(page, '任选饮品').get_by_role('button', name='选规格').click()
    page.locator('#choice-options').get_by_text('柠檬茶').click()
    page.get_by_role('button', name='加入购物车').click()
    to_basket(customer)
    # A voucher for one choice of an offer pays for another choice of it.
    use_voucher(page, 'LATTE1')
    assert page.locator('#basket-list li').count() == 2 and page.text_content('#basket-total') == '¥0.00'
    page.fill('#phone', PHONE)
    page.get_by_role('button', name='提交订单', exact=True).click()
    customer.screen('order')
    page.wait_for_selector('#order-state:has-text("已完成")')
    assert page.is_hidden('#pay-sheet') and page.locator('#pick-codes .pick-code').count() == 2
    assert sims.wechat_pay.orders == {}
    with env() as e:
        lines = e['sale.order'].search([('ruvo_user_id.openid', '=', DEMO_USERS[2][0])]).line_ids
        assert sorted((line.product_id.id, line.coupon_ids.code, line.unit_price) for line in lines) == \
            sorted([(shop['burger'].id, 'BURGER1', 0), (shop['tea'].id, 'LATTE1', 0)])


def test_without_the_phones_position_stores_near_the_default_place_are_shown_and_agent_failures_are_told(phone, sims):
    customer = phone(located=False)
    page = customer.page
    sign_in(customer, as_demo_user(2))
    page.get_by_role('link', name='开始点餐').click()
    page.wait_for_selector('#store-list li[data-storecode="SH0001"]')
    assert '未能获取您的位置' in page.text_content('#position-note')
    assert page.text_content('#city-name') == '上海'
    # The agent answers, but not a store list: the route says it failed.
    sims.agent.script('/RUVOCore.asmx/RUVO_GetStoreByCityAndKeyWord', Answer(json={'d': {'code': 0, 'data': 'busy'}}))
    page.locator('#keywords').get_by_role('button', name='南京').click()
    page.wait_for_selector('[data-error="stores"]:has-text("获取店铺信息失败，请稍后重试。")')
    sims.agent.fail('/RUVOCore.asmx/RUVOAPI_GetMenu', status=500)
    page.locator('#store-list li[data-storecode="SH0001"]').get_by_role('button', name='去点餐').click()
    customer.screen('menu')
    error = page.locator('[data-error="menu"]')
    error.wait_for()
    assert error.text_content() == '门店菜单暂时无法加载，请稍后重试。'


def test_failed_paid_order_is_refunded_from_its_screen(phone, env, make, sims, shop):
    customer = phone()
    page = customer.page
    sign_in(customer, as_demo_user(2))
    with env() as e:
        user = e['ruvo.user'].search([('openid', '=', DEMO_USERS[2][0])])
    order = make.make_order(user=user.id, state='fail', is_paid=True, transaction_id='4200000000202403010000000001',
                            lines=[{'product_id': shop['burger'].id, 'quantity': 1, 'unit_price': 19.9,
                                    'detail_state': 'fail'}])
    sims.wechat_pay.add_transaction(order.name, 1990, transaction_id=order.transaction_id)
    page.get_by_role('link', name='订单', exact=True).click()
    page.locator(f'#order-list li[data-order-id="{order.id}"] a').click()
    customer.screen('order')
    page.wait_for_selector('#order-state:has-text("下单失败")')
    with page.expect_response('**/api/wechat_jsapi_refund') as answered:
        page.get_by_role('button', name='申请退款').click()
    assert answered.value.json()['code'] == 200
    told = page.locator('[data-notice="order"]')
    told.wait_for()
    assert told.evaluate('(node) => node.getBoundingClientRect().bottom <= innerHeight')
    page.wait_for_selector('#order-state:has-text("已退款")')
    (asked,) = [call.json() for call in sims.wechat_pay.calls_to(REFUNDS)]
    assert asked['transaction_id'] == order.transaction_id
    # The refund's notification is answered before the next test wipes the records.
    assert sims.wechat_pay.wait_refund_notified(asked['out_refund_no']).acknowledged
    customer.shot('16-refund')


def test_a_customer_signed_out_by_the_service_finds_the_basket_again_after_signing_in(phone, env):
    customer = phone()
    page = customer.page
    sign_in(customer, as_nickname('王五'))
    page.get_by_role('link', name='开始点餐').click()
    open_store(customer, 'SH0001')
    dish(page, '经典牛肉汉堡').get_by_role('button', name='增加 经典牛肉汉堡').click()
    to_basket(customer)
    page.get_by_text('堂食').click()
    page.fill('#phone', PHONE)
    with env() as e:
        e['ruvo.user'].search([('name', '=', '王五')]).write({'token': 'replaced-elsewhere'})

    page.get_by_role('button', name='提交订单并支付').click()
    customer.screen('sign-in')
    assert '登录已失效' in page.text_content('[data-error="sign-in"]')
    sign_in(customer, as_nickname('王五'))
    page.get_by_role('link', name='开始点餐').click()
    customer.screen('menu')
    assert page.text_content('#bar-count') == '1'
    to_basket(customer)
    assert page.input_value('#phone') == PHONE and page.is_checked('input[name=type][value="2"]')
    with env() as e:
        assert not e['sale.order'].search([('ruvo_user_id.name', '=', '王五')])
