"""The ordering page on a phone: the whole road of an order, from sign-in to pickup codes and back.

Chromium (Debian's, see ``tests.support.browser``) drives the page served by the
test server under /demo/ at a phone's size; the page talks to the service and,
for sign-in and payment, to the WeChat simulators, all on 127.0.0.1. Each screen
leaves a screenshot in ``test-artifacts/``.
"""
from __future__ import annotations

import datetime
import json
import xml.etree.ElementTree as ElementTree
from collections.abc import Iterator
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import pytest
import time_machine

from odoo.tools import config

from demo.seed import DEFAULT_POSITION, write_page_config
from simulators import Answer
from simulators.wechat import DEMO_USERS
from simulators.agent import default_stores
from simulators.wechat_pay import REFUNDS
from tests.support.browser import keep_to_loopback

ROOT = Path(__file__).resolve().parent.parent
ARTIFACTS = ROOT / 'test-artifacts'
DEMO_KEYWORDS = ROOT / 'addons' / 'ruvo_api' / 'demo' / 'keyword_config.xml'
# 20:00 in Shanghai: within business hours, so stores are open and report their booking flag.
EVENING_IN_SHANGHAI = datetime.datetime(2024, 3, 1, 12, 0, tzinfo=datetime.timezone.utc)
# 00:30 the next night: every store of the agent has closed.
AFTER_MIDNIGHT_IN_SHANGHAI = datetime.datetime(2024, 3, 1, 16, 30, tzinfo=datetime.timezone.utc)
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


def demo_keyword_lists() -> list[dict[str, str]]:
    """The keyword lists of the addon's demo data, as ``make run`` loads them."""
    records = ElementTree.parse(DEMO_KEYWORDS).getroot().iter('record')
    return [{field.get('name'): field.text for field in record.iter('field')} for record in records]


@pytest.fixture
def shop(env, make, sims) -> dict[str, object]:
    """The agent's default menu as the demo data sells it, pictures included, the demo's keyword lists,
    and vouchers to redeem.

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
        e['keyword.config'].create(demo_keyword_lists())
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


def assert_in_view(locator) -> None:
    """The message is on screen and nothing lies over it: no fixed bar, no header."""
    locator.wait_for()
    covered = locator.evaluate("""(node) => {
        const box = node.getBoundingClientRect();
        if (box.top < 0 || box.bottom > innerHeight) return 'outside the screen';
        const points = [[0.5, 0.5], [0.15, 0.5], [0.85, 0.5], [0.5, 0.1], [0.5, 0.9]];
        return points.map(([x, y]) => document.elementFromPoint(box.left + x * box.width, box.top + y * box.height))
            .filter((top) => !node.contains(top)).map((top) => top.className || top.tagName).join(', ');
    }""")
    assert covered == ''


def store_codes(page) -> list[str]:
    return page.locator('#store-list li').evaluate_all('(items) => items.map((item) => item.dataset.storecode)')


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
    assert store_codes(page) == ['SH0001', 'SH0002']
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
    page.locator('#keywords').get_by_role('button', name='南京东路').click()
    page.wait_for_selector('#store-heading:has-text("南京东路")')
    assert store_codes(page) == ['SH0001']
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
    # The agent gave every code: the service calls the order done, the customer still has to pick it up.
    page.wait_for_selector('#order-state:has-text("请取餐")')
    assert '凭取餐码到柜台取餐' in page.text_content('#order-banner')
    assert page.locator('#pick-codes .pick-code').count() == 2
    customer.shot('10-order-pickup')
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
    page.wait_for_selector('#order-state:has-text("请取餐")')
    assert sorted(page.locator('#pick-codes .pick-code').all_text_contents()) == codes
    page.get_by_role('link', name='返回订单列表').click()
    customer.screen('orders')
    listed = page.locator(f'#order-list li[data-order-id="{order.id}"][data-state="done"]')
    # The list names the order's first line: the drink came into the basket before the burger.
    assert '请取餐' in listed.text_content() and '热拿铁 等 2 件' in listed.text_content()
    customer.shot('11-order-list')
    # The next day the order is over.
    with env() as e:
        placed = e['sale.order'].browse(order.id)
        placed.write({'create_date': placed.create_date - datetime.timedelta(days=1)})
    page.locator(f'#order-list li[data-order-id="{order.id}"] a').click()
    customer.screen('order')
    page.wait_for_selector('#order-state:has-text("已完成")')
    assert '感谢光临' in page.text_content('#order-banner')
    page.wait_for_selector('#order-lines li >> nth=1')
    assert sorted(page.locator('#order-lines .line-code').all_text_contents()) == codes
    assert '堂食' in page.text_content('#order-facts') and not page.is_visible('text=申请退款')
    customer.shot('12-order-done')

    # The next order keeps the phone number and the pickup way, not the remark.
    page.get_by_role('button', name='返回').click()
    page.get_by_role('link', name='点餐', exact=True).click()
    customer.screen('menu')
    dish(page, '香辣鸡腿汉堡').get_by_role('button', name='增加 香辣鸡腿汉堡').click()
    to_basket(customer)
    assert (page.input_value('#phone'), page.input_value('#remark')) == (PHONE, '')
    assert page.is_checked('input[name=type][value="2"]')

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
    # Typed in lower case with blanks around it, as a customer copies it from a message.
    page.fill('#voucher-code', '')
    page.locator('#voucher-code').press_sequentially(' burger2 ')
    assert page.input_value('#voucher-code') == 'BURGER2' and page.is_hidden('[data-error="redeem"]')
    customer.shot('13-code-typed')
    page.get_by_role('button', name='兑换', exact=True).click()
    page.wait_for_selector('#voucher-list li[data-code="BURGER2"]')
    page.locator('#voucher-list li[data-code="BURGER2"]').get_by_role('button', name='去使用').click()

    # A look at Beijing's stores, then back to those nearby: the order is in the store's own city.
    customer.screen('stores')
    page.get_by_role('button', name='上海 ▾').click()
    page.locator('#city-groups button', has_text='北京').click()
    page.wait_for_selector('#store-list li[data-storecode="BJ0001"]')
    page.get_by_role('button', name='重新定位').click()
    page.wait_for_selector('#store-list li[data-storecode="SH0002"]')
    open_store(customer, 'SH0002')
    assert page.text_content('#bar-count') == '1'
    dish(page, '经典牛肉汉堡').get_by_role('button', name='增加 经典牛肉汉堡').click()
    to_basket(customer)
    assert '兑换券 ×1' in page.text_content('#basket-list') and page.text_content('#basket-total') == '¥19.90'
    page.get_by_role('button', name='提交订单并支付').click()
    # Told under the phone field, above the fixed checkout bar.
    assert_in_view(page.locator('[data-error="phone"]:has-text("请填写 11 位手机号")'))
    page.fill('#phone', '1380013')
    page.get_by_role('button', name='提交订单并支付').click()
    assert_in_view(page.locator('[data-error="phone"]'))
    page.fill('#phone', PHONE)
    page.get_by_role('button', name='提交订单并支付').click()

    refusal = page.locator('[data-error="checkout"]')
    assert_in_view(refusal)
    assert '商户号已暂停交易' in refusal.text_content() and page.is_hidden('[data-error="phone"]')
    assert page.input_value('#phone') == PHONE and page.locator('#basket-list li').count() == 1
    customer.shot('15-payment-refused')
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
    assert '请在下单后 5 分钟内完成支付' in page.text_content('#order-banner')
    assert page.is_visible('#order-actions >> text=去支付')
    customer.shot('16-order-awaiting-payment')
    page.get_by_role('button', name='返回').click()
    customer.screen('orders')
    page.get_by_role('link', name='首页').click()
    page.wait_for_selector('#current-order:has-text("待支付")')
    customer.shot('17-home-current-order')
    with env() as e:
        order = e['sale.order'].search([('ruvo_user_id.name', '=', '王五')])
        assert (len(order), order.state, order.amount, order.city_name) == (1, 'draft', 19.9, '上海')
        stale = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) - datetime.timedelta(minutes=6)
        order.write({'create_date': stale})
    with env() as e:
        # the scheduler's run that cancels it
        e.ref('ruvo_api.ir_cron_cancel_stale_drafts').method_direct_trigger()

    page.get_by_role('link', name='订单', exact=True).click()
    customer.screen('orders')
    page.wait_for_selector(f'#order-list li[data-order-id="{order.id}"][data-state="cancel"]')
    customer.shot('18-order-list-cancelled')
    page.get_by_role('link', name='首页').click()
    page.wait_for_selector('#voucher-list li[data-code="BURGER2"]')
    with env() as e:
        assert e['ruvo.coupon'].search([('code', '=', 'BURGER2')]).state == 'exchange'


def test_order_paid_by_vouchers_alone_is_placed_without_a_payment(phone, env, sims, shop):
    customer = phone()
    page = customer.page
    sign_in(customer, as_demo_user(2))
    for code in ('BURGER1', 'BURGER2', 'LATTE1'):
        redeem(page, code)
        page.wait_for_selector(f'#voucher-list li[data-code="{code}"]')
    page.locator('#voucher-list li[data-code="BURGER1"]').get_by_role('button', name='去使用').click()
    customer.screen('stores')
    open_store(customer, 'SH0001')
    dish(page, '任选饮品').get_by_role('button', name='选规格').click()
    page.locator('#choice-options').get_by_text('柠檬茶').click()
    page.get_by_role('button', name='加入购物车').click()
    to_basket(customer)
    # A voucher for one choice of an offer pays for another choice of it; a second burger voucher adds a unit.
    use_voucher(page, 'LATTE1')
    use_voucher(page, 'BURGER2')
    assert page.locator('#basket-list li').count() == 2 and page.text_content('#basket-total') == '¥0.00'
    # No phone number: told under its field, which lies low on this long basket, clear of the checkout bar.
    page.get_by_role('button', name='提交订单', exact=True).click()
    assert_in_view(page.locator('[data-error="phone"]:has-text("请填写 11 位手机号")'))
    customer.shot('14-phone-missing')
    page.fill('#phone', PHONE)
    page.get_by_role('button', name='提交订单', exact=True).click()
    customer.screen('order')
    page.wait_for_selector('#order-state:has-text("请取餐")')
    assert page.is_hidden('#pay-sheet') and sims.wechat_pay.orders == {}
    with env() as e:
        lines = e['sale.order'].search([('ruvo_user_id.openid', '=', DEMO_USERS[2][0])]).line_ids
        spent = {}
        for line in lines:
            spent.setdefault(line.product_id.id, []).extend(line.coupon_ids.mapped('code'))
        assert {product: sorted(codes) for product, codes in spent.items()} == \
            {shop['burger'].id: ['BURGER1', 'BURGER2'], shop['tea'].id: ['LATTE1']}
        assert set(lines.mapped('unit_price')) == {0} and len(lines.mapped('pick_code')) == len(lines)
    assert page.locator('#pick-codes .pick-code').count() == len(lines)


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
    page.locator('#keywords').get_by_role('button', name='南京东路').click()
    page.wait_for_selector('[data-error="stores"]:has-text("获取店铺信息失败，请稍后重试。")')
    sims.agent.fail('/RUVOCore.asmx/RUVOAPI_GetMenu', status=500)
    page.locator('#store-list li[data-storecode="SH0001"]').get_by_role('button', name='去点餐').click()
    customer.screen('menu')
    error = page.locator('[data-error="menu"]')
    error.wait_for()
    assert error.text_content() == '门店菜单暂时无法加载，请稍后重试。'


def test_closed_stores_are_not_ordered_from_and_a_city_lists_its_stores_at_once(phone, env, sims):
    for store in sims.agent.stores:
        store.update(starttime='09:30', endtime='23:59')
    breakfast = {**default_stores()[0], 'storecode': 'SH0009', 'storename': '人民广场早餐店',
                 'address': '上海市黄浦区人民大道120号', 'lat': 31.2310, 'lng': 121.4740,
                 'starttime': '06:30', 'endtime': '10:30', 'bookingMerge': {'boolOpenTime': False}}
    sims.agent.stores.append(breakfast)
    customer = phone()
    page = customer.page
    sign_in(customer, as_demo_user(2))
    page.get_by_role('link', name='开始点餐').click()
    customer.screen('stores')
    closed = page.locator('#store-list li[data-storecode="SH0009"]')
    assert '已打烊' in closed.text_content() and '暂不可预约' in closed.text_content()
    assert closed.get_by_role('button', name='已打烊').is_disabled() and closed.get_by_text('去点餐').count() == 0
    customer.shot('19-stores-closed')

    # Every hot keyword of the demo finds a store of the city.
    for word in page.locator('#keywords button').all_text_contents():
        page.locator('#keywords').get_by_role('button', name=word).click()
        page.wait_for_selector(f'#store-heading:has-text("{word}")')
        assert store_codes(page) and all(store_codes(page)), word

    for city, codes in (('北京', ['BJ0001']), ('杭州', [None])):
        page.get_by_role('button', name=f'{page.text_content("#city-name")} ▾').click()
        customer.screen('cities')
        page.locator('#city-groups button', has_text=city).click()
        customer.screen('stores')
        assert page.text_content('#store-heading') == f'{city}的门店' and store_codes(page) == codes
        if city == '北京':
            customer.shot('20-stores-city')
    assert page.text_content('#store-list') == '这个城市暂时没有门店。'

    # A store chosen while it took orders stops taking them: the agent stops its booking, then it closes.
    page.get_by_role('button', name='杭州 ▾').click()
    page.locator('#city-groups button', has_text='上海').click()
    open_store(customer, 'SH0001')
    dish(page, '经典牛肉汉堡').get_by_role('button', name='增加 经典牛肉汉堡').click()
    sims.agent.stores[0]['bookingMerge'] = {'boolOpenTime': False}
    to_basket(customer)
    page.fill('#phone', PHONE)
    assert page.get_by_role('button', name='提交订单并支付').is_disabled()
    assert_in_view(page.locator('#checkout-closed:has-text("南京东路店暂不可预约，暂不能下单。")'))
    # The checkout bar grew with the message: the end of the form still scrolls clear of it.
    page.evaluate('scrollTo(0, document.body.scrollHeight)')
    assert_in_view(page.locator('#remarks button').last)
    customer.shot('21-basket-closed')
    page.clock.set_fixed_time(AFTER_MIDNIGHT_IN_SHANGHAI)
    page.get_by_role('button', name='返回').click()
    customer.screen('menu')
    assert_in_view(page.locator('#menu-closed:has-text("南京东路店已打烊，营业时间 09:30–23:59，暂不能下单。")'))
    assert page.get_by_role('link', name='已打烊').get_attribute('class').split() == ['primary', 'checkout', 'disabled']
    customer.shot('22-menu-closed')
    with env() as e:
        assert not e['sale.order'].search([])


def test_failed_lines_say_why_and_a_confirmed_refund_shows_one_state(phone, env, make, sims, shop):
    customer = phone()
    page = customer.page
    sign_in(customer, as_demo_user(2))
    with env() as e:
        user = e['ruvo.user'].search([('openid', '=', DEMO_USERS[2][0])])
    order = make_order_at_agent(make, user, shop)
    sims.agent.set_done_order('u1', {'code': 1, 'result': '经典牛肉汉堡今日已售罄'})
    sims.agent.set_done_order('u2', {'code': 1, 'result': 'System.InvalidOperationException'})
    sims.wechat_pay.add_transaction(order.name, 3240, transaction_id=order.transaction_id)
    page.get_by_role('link', name='订单', exact=True).click()
    page.locator(f'#order-list li[data-order-id="{order.id}"] a').click()
    customer.screen('order')
    page.wait_for_selector('#order-state:has-text("下单失败")')
    assert page.locator('#order-lines li small').all_text_contents() == [
        '¥19.90 · 未能下单', '经典牛肉汉堡今日已售罄', '¥12.50 · 未能下单', '门店未能接单']
    customer.shot('23-order-failed')

    # Asked first; the customer thinks again, then confirms.
    page.get_by_role('button', name='申请退款').click()
    sheet = page.locator('#refund-sheet')
    assert sheet.is_visible() and '¥32.40 将原路退回微信支付' in sheet.text_content()
    customer.shot('24-refund-confirm')
    sheet.get_by_role('button', name='再想想').click()
    assert sheet.is_hidden() and sims.wechat_pay.calls_to(REFUNDS) == []
    page.get_by_role('button', name='申请退款').click()
    with page.expect_response('**/api/wechat_jsapi_refund') as answered:
        sheet.get_by_role('button', name='确认退款').click()
    assert answered.value.json()['code'] == 200
    assert_in_view(page.locator('[data-notice="order"]'))
    page.wait_for_selector('#order-state:has-text("已退款")')
    assert page.text_content('#order-banner') == '已退款¥32.40 将原路退回微信支付。'
    assert sheet.is_hidden() and page.get_by_role('button', name='申请退款').count() == 0
    (asked,) = [call.json() for call in sims.wechat_pay.calls_to(REFUNDS)]
    assert asked['transaction_id'] == order.transaction_id
    # The refund's notification is answered before the next test wipes the records.
    assert sims.wechat_pay.wait_refund_notified(asked['out_refund_no']).acknowledged
    customer.shot('25-refund')
    page.get_by_role('link', name='返回订单列表').click()
    page.wait_for_selector(f'#order-list li[data-order-id="{order.id}"]:has-text("已退款")')


def make_order_at_agent(make, user, shop):
    """A paid order of ``user`` whose two lines the agent holds under the uuids u1 and u2."""
    lines = [{'product_id': shop[name].id, 'unit_price': shop[name].unit_price, 'uuid': uuid}
             for name, uuid in (('burger', 'u1'), ('latte', 'u2'))]
    return make.make_order(user=user.id, state='paid', is_paid=True, transaction_id='4200000000202403010000000001',
                           lines=lines)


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
