"""The back office in Odoo 16's web client, in headless Chromium: the administrator signs in
at /web and finds the Ruvo menu, the order list and a voucher form (screenshots in
test-artifacts/)."""
import pytest

from tests.support.web_client import screenshot, signed_in_page


@pytest.fixture
def page(odoo):
    """A page of the web client signed in as the administrator (Chromium is there: make test-odoo16 checked it)."""
    with signed_in_page(odoo.url, *odoo.admin) as page:
        yield page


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
