"""A staff member whose language is Chinese sees the back office in Chinese in Odoo 16's web client:
Chinese (Simplified) installed the Odoo way, the addon's ``i18n/zh_CN.po`` loaded with it
(screenshot test-artifacts/odoo16-form-zh.png)."""
import pytest

from tests.support.web_client import screenshot, signed_in_page

STAFF = ('staff-zh', 'staff-zh-password')


def xml_id(odoo, module, name):
    found = odoo.call('ir.model.data', 'search_read', [('module', '=', module), ('name', '=', name)], ['res_id'])
    return found[0]['res_id']


@pytest.fixture
def chinese_staff(odoo):
    """Chinese installed with the language wizard, and a Ruvo staff member who reads it."""
    language = odoo.call('res.lang', 'search', [('code', '=', 'zh_CN')], context={'active_test': False})
    wizard = odoo.call('base.language.install', 'create', {'lang_ids': [[6, 0, language]]})
    odoo.call('base.language.install', 'lang_install', [wizard])
    user = odoo.call('res.users', 'create', {
        'name': '门店员工', 'login': STAFF[0], 'password': STAFF[1], 'lang': 'zh_CN', 'tz': 'Asia/Shanghai',
        'groups_id': [[4, xml_id(odoo, 'ruvo_api', 'group_ruvo_staff')]]})
    yield STAFF
    odoo.call('res.users', 'write', [user], {'active': False})


@pytest.fixture
def paid_order(odoo):
    # its references given: the road that follows expects the next numbers of the sequences
    order = odoo.call('sale.order', 'create', {
        'name': 'FORMZH000001', 'number': 'Z0001', 'store_name': '人民广场店', 'state': 'paid', 'is_paid': True,
        'phone': '13800000000', 'line_ids': [[0, 0, {'unit_price': 18.5, 'quantity': 2}]]})
    yield order
    odoo.call('sale.order', 'unlink', [order])


def test_an_order_form_shows_its_labels_and_state_in_chinese(odoo, chinese_staff, paid_order):
    with signed_in_page(odoo.url, *chinese_staff) as page:
        page.goto(f'{odoo.url}/web#action=ruvo_api.sale_order_action&model=sale.order&view_type=form&id={paid_order}')
        page.wait_for_selector('.o_form_view .o_arrow_button_current')
        state = page.text_content('.o_form_view .o_arrow_button_current').strip()
        groups = [text.strip() for text in page.locator('.o_form_view .o_horizontal_separator').all_text_contents()]
        # a label with a help text ends in its tooltip's "?"
        labels = {text.strip().rstrip('?') for text in page.locator('.o_form_view .o_form_label').all_text_contents()}
        menus = {text.strip() for text in page.locator('.o_main_navbar .o_menu_sections > *').all_text_contents()}
        screenshot(page, 'odoo16-form-zh.png')
    assert state == '已支付'
    assert groups == ['顾客', '门店', '支付', '退款']
    assert {'顾客', '电话', '门店名称', '金额', '已支付'} <= labels
    assert {'销售', '报表'} <= menus
