"""The back office in Odoo 16's web client, in headless Chromium: the administrator signs in
at /web and finds the Ruvo menu, the order list and a voucher form, and refunds part of an order
from its form (screenshots in test-artifacts/); Ruvo staff cannot refund."""
import secrets

import pytest

from simulators.wechat_pay import REFUNDS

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


def test_a_manager_refunds_part_of_an_order_from_its_form(odoo, world, paid_order, page):
    order_id, _name = paid_order(3000)
    page.goto(odoo.url + f'/web#action=ruvo_api.sale_order_action&model=sale.order&view_type=form&id={order_id}')
    page.click('.o_form_view .o_statusbar_buttons button:has-text("Refund")')
    page.wait_for_selector('.modal .o_form_view')
    assert page.input_value('.modal .o_field_widget[name=amount] input') == '30.00'
    page.fill('.modal .o_field_widget[name=amount] input', '12.50')
    screenshot(page, 'odoo16-refund-dialog.png')
    page.click('.modal-footer button:has-text("Refund")')
    page.wait_for_selector('.modal:has-text("Refund this amount to the customer")')
    page.click('.modal:has-text("Refund this amount to the customer") .modal-footer button.btn-primary')
    page.wait_for_selector('.modal', state='detached')
    [refund] = odoo.call('sale.refund.order', 'search_read', [('sale_order_id', '=', order_id)], ['name', 'amount'])
    world.sims.wechat_pay.wait_refund_notified(refund['name'])
    page.reload()
    row = page.wait_for_selector(f'.o_field_widget[name=refund_ids] .o_data_row:has-text("{refund["name"]}")')
    page.wait_for_selector('.o_field_widget[name=refunded_amount]:has-text("12.50")')
    page.set_viewport_size({'width': 1280, 'height': 1500})  # the whole form, its refunds at the bottom
    screenshot(page, 'odoo16-order-refund.png')
    # a paid order's lines: neither added nor deleted
    lines = page.locator('.o_field_widget[name=line_ids]')
    assert lines.locator('.o_data_row').count() == 1
    assert lines.locator('.o_field_x2many_list_row_add, .o_list_record_remove').count() == 0
    assert 'Refunded' in row.inner_text() and refund['amount'] == 12.5
    [order] = odoo.call('sale.order', 'read', [order_id], ['is_refunded', 'refunded_amount', 'refundable_amount'])
    assert (order['is_refunded'], order['refunded_amount'], order['refundable_amount']) == (True, 12.5, 17.5)
    [call] = [call for call in world.sims.wechat_pay.calls_to(REFUNDS) if call.json()['out_refund_no'] == refund['name']]
    assert call.json()['amount'] == {'refund': 1250, 'total': 3000, 'currency': 'CNY'}


def test_ruvo_staff_cannot_refund_however_they_call(odoo, paid_order):
    order_id, _name = paid_order(1000)
    [staff_group] = odoo.call('ir.model.data', 'search_read',
                              [('module', '=', 'ruvo_api'), ('name', '=', 'group_ruvo_staff')], ['res_id'])
    password = secrets.token_urlsafe(12)
    odoo.call('res.users', 'create', {'name': '店员', 'login': 'staff-refund', 'password': password,
                                      'groups_id': [(6, 0, [staff_group['res_id']])]})
    staff = odoo.rpc('common', 'login', odoo.db, 'staff-refund', password)
    with pytest.raises(AssertionError, match='Only Ruvo Managers may refund orders'):
        odoo.rpc('object', 'execute_kw', odoo.db, staff, password, 'sale.order', 'action_refund', [[order_id]], {})
    assert odoo.call('sale.refund.order', 'search_count', [('sale_order_id', '=', order_id)]) == 0


def test_a_voucher_form_renders(odoo, page):
    odoo.call('ruvo.coupon', 'create', {'code': 'FORM00000001', 'name': '兑换券', 'start_date': '2024-01-01'})
    page.goto(odoo.url + '/web#action=ruvo_api.ruvo_coupon_action')
    page.wait_for_selector('.o_list_view .o_data_row')
    page.click('.o_list_view .o_data_row >> text=FORM00000001')
    page.wait_for_selector('.o_form_view')
    screenshot(page, 'odoo16-voucher-form.png')
    assert page.input_value('.o_form_view .o_field_widget[name=code] input') == 'FORM00000001'
