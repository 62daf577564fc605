"""The back office in Odoo 16's web client, in headless Chromium: the administrator signs in
at /web and finds the Ruvo menu, the order list and a voucher form (screenshots in
test-artifacts/)."""
from pathlib import Path

import pytest

from tests.support.browser import chromium_executable, keep_to_loopback, launch

ARTIFACTS = Path(__file__).resolve().parent.parent.parent / 'test-artifacts'
WAIT_MS = 30_000


@pytest.fixture
def page(odoo):
    """A signed-in page of the web client (Chromium is there: make test-odoo16 checked it)."""
    from playwright.sync_api import sync_playwright
    with sync_playwright() as playwright:
        browser = launch(playwright, chromium_executable())
        context = browser.new_context(viewport={'width': 1280, 'height': 800})
        refused = keep_to_loopback(context)
        page = context.new_page()
        page.set_default_timeout(WAIT_MS)
        page.goto(odoo.url + '/web/login')
        page.fill('input[name=login]', odoo.admin[0])
        page.fill('input[name=password]', odoo.admin[1])
        page.click('button[type=submit]')
        page.wait_for_selector('.o_main_navbar')
        yield page
        browser.close()
        assert refused == []


def screenshot(page, name):
    ARTIFACTS.mkdir(exist_ok=True)
    page.screenshot(path=str(ARTIFACTS / name), full_page=True)


def test_the_ruvo_menu_is_among_the_apps(page):
    page.click('.o_navbar_apps_menu button')
    entry = page.wait_for_selector('.o_navbar_apps_menu .dropdown-item:has-text("Ruvo")')
    screenshot(page, 'odoo16-apps-menu.png')
    entry.click()
    page.wait_for_selector('.o_menu_brand:has-text("Ruvo")')
    assert page.is_visible('.o_menu_sections >> text=Sales')


def test_the_order_list_renders(odoo, page):
    page.goto(odoo.url + '/web#action=ruvo_api.sale_order_action')
    page.wait_for_selector('.o_list_view')
    screenshot(page, 'odoo16-order-list.png')
    assert page.is_visible('.o_list_view th')


def test_a_voucher_form_renders(odoo, page):
    odoo.call('ruvo.coupon', 'create', {'code': 'FORM00000001', 'name': '兑换券', 'start_date': '2024-01-01'})
    page.goto(odoo.url + '/web#action=ruvo_api.ruvo_coupon_action')
    page.wait_for_selector('.o_list_view .o_data_row')
    page.click('.o_list_view .o_data_row >> text=FORM00000001')
    page.wait_for_selector('.o_form_view')
    screenshot(page, 'odoo16-voucher-form.png')
    assert page.input_value('.o_form_view .o_field_widget[name=code] input') == 'FORM00000001'
