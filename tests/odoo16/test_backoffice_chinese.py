"""A staff member whose language is Chinese sees the back office in Chinese in Odoo 16's web client:
Chinese (Simplified) installed the Odoo way, the addon's ``i18n/zh_CN.po`` loaded with it; today's
orders, what needs attention, a batch void and Daily sales (screenshots test-artifacts/odoo16-*-zh.png)."""
import datetime

import psycopg
import pytest

from tests.support.web_client import screenshot, signed_in_page

STAFF = ('staff-zh', 'staff-zh-password')
UNCONFIRMED = '有已发送未确认的明细'
SHANGHAI = 'Asia/Shanghai'  # the staff's browser, where the web client counts days


def xml_id(odoo, module, name):
    found = odoo.call('ir.model.data', 'search_read', [('module', '=', module), ('name', '=', name)], ['res_id'])
    return found[0]['res_id']


@pytest.fixture(scope='module')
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


@pytest.fixture
def orders(odoo):
    """Orders of today and of yesterday (Shanghai), their references given (see ``paid_order``)."""
    made = []

    def make(name, days_ago=0, **values):
        order = odoo.call('sale.order', 'create', {'name': name, 'number': name[-5:], 'store_name': '人民广场店',
                                                  **values})
        if days_ago:
            with psycopg.connect(f'postgresql://postgres@127.0.0.1:5432/{odoo.db}', autocommit=True) as connection:
                connection.execute("UPDATE sale_order SET create_date = create_date - %s * INTERVAL '1 day' "
                                   'WHERE id = %s', (days_ago, order))
        made.append(order)
        return order
    yield make
    odoo.call('sale.order', 'unlink', made)


def test_todays_orders_newest_first_with_paid_totals_and_state_colours(odoo, chinese_staff, orders):
    paid = orders('TODAYZH00001', state='paid', is_paid=True, line_ids=[[0, 0, {'unit_price': 18.5, 'quantity': 2}]])
    orders('TODAYZH00002', line_ids=[[0, 0, {'unit_price': 9.9}]])
    orders('TODAYZH00003', days_ago=1, state='fail', is_paid=True, line_ids=[[0, 0, {'unit_price': 30.0}]])
    with signed_in_page(odoo.url, *chinese_staff, timezone=SHANGHAI) as page:
        page.goto(f'{odoo.url}/web#action=ruvo_api.sale_order_action')
        page.wait_for_selector('.o_list_view .o_data_row')
        page.click('.o_filter_menu > button')
        page.wait_for_selector('.o_filter_menu .dropdown-menu')
        page.click('.o_filter_menu .o_menu_item:has-text("今天")')
        page.wait_for_selector('.o_facet_value:has-text("今天")')
        page.wait_for_selector('.o_list_view .o_data_row:has-text("TODAYZH00001")')
        page.keyboard.press('Escape')
        names = [text.strip() for text in page.locator('.o_data_row td[name=name]').all_text_contents()]
        badge = page.get_attribute(f'.o_data_row:has-text("TODAYZH00001") td[name=state] .badge', 'class')
        totals = [text.strip() for text in page.locator('.o_list_footer td').all_text_contents() if text.strip()]
        screenshot(page, 'odoo16-orders-today-zh.png')
    # other tests' orders of today stay out of what is checked
    mine = [name for name in names if name.startswith('TODAYZH')]
    assert mine == ['TODAYZH00002', 'TODAYZH00001']
    assert 'text-bg-info' in badge
    paid_today = odoo.call('sale.order', 'search_read', [('create_date', '>=', today_start_utc()),
                                                         ('is_paid', '=', True)], ['amount'])
    assert paid in [order['id'] for order in paid_today]
    assert totals == [f'{sum(order["amount"] for order in paid_today):.2f}']


def today_start_utc():
    shanghai = datetime.timezone(datetime.timedelta(hours=8))
    midnight = datetime.datetime.combine(datetime.datetime.now(shanghai).date(), datetime.time(), shanghai)
    return midnight.astimezone(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M:%S')


PANEL_COUNTERS = '''() => [...document.querySelectorAll('.o_search_panel_category_value')]
    .filter(value => value.querySelector('.o_search_panel_counter'))
    .map(value => [value.querySelector('.o_search_panel_label_title').textContent.trim(),
                   Number(value.querySelector('.o_search_panel_counter').textContent)])'''


def test_the_attention_list_counts_what_waits_for_staff(odoo, chinese_staff, orders):
    orders('ATTNZH000001', state='fail', is_paid=True, transaction_id='4200000001202402190000000009',
           line_ids=[[0, 0, {'unit_price': 30.0, 'detail_state': 'fail', 'result': '门店已打烊'}]])
    orders('ATTNZH000002', state='paid', is_paid=True, line_ids=[[0, 0, {'unit_price': 30.0,
                                                                         'detail_state': 'unconfirmed'}]])
    with signed_in_page(odoo.url, *chinese_staff) as page:
        page.goto(f'{odoo.url}/web#action=ruvo_api.ruvo_attention_action')
        page.wait_for_selector('.o_list_view .o_data_row:has-text("ATTNZH000002")')
        page.wait_for_selector('.o_search_panel_counter')
        counters = dict(page.evaluate(PANEL_COUNTERS))
        page.click('.o_menu_sections button:has-text("销售")')
        menu = page.text_content('.o_menu_sections .dropdown-menu')
        screenshot(page, 'odoo16-attention-zh.png')
    expected = {label: odoo.call('ruvo.attention', 'search_count', [('reason', '=', reason)])
                for reason, label in [('fail_unrefunded', '失败未退款'), ('unconfirmed', UNCONFIRMED),
                                      ('notice_unsent', '取餐通知未发送')]}
    assert counters == {label: count for label, count in expected.items() if count}
    assert counters['失败未退款'] >= 1 and '待处理' in menu


def test_voiding_a_batch_says_how_many_vouchers_first(odoo, chinese_staff):
    product = odoo.call('ruvo.product', 'create', {'name': '早餐券套餐', 'unit_price': 12.0})
    odoo.call('ruvo.coupon', 'create', [{'code': f'ZHVOID{n:06d}', 'batch': 'ZH-VOID', 'product_id': product,
                                         'start_date': '2024-01-01'} for n in range(1000)])
    [batch] = odoo.call('ruvo.coupon.batch', 'search', [('name', '=', 'ZH-VOID')])
    with signed_in_page(odoo.url, *chinese_staff) as page:
        page.goto(f'{odoo.url}/web#action=ruvo_api.ruvo_coupon_batch_action&model=ruvo.coupon.batch'
                  f'&view_type=form&id={batch}')
        page.click('.o_form_view .o_statusbar_buttons button:has-text("作废整批")')
        page.wait_for_selector('.modal .o_form_view')
        summary = page.text_content('.modal .o_field_widget[name=summary]').strip()
        screenshot(page, 'odoo16-batch-void-zh.png')
        page.click('.modal-footer button:has-text("作废")')
        page.wait_for_selector('.modal', state='detached')
    assert summary == '批次 ZH-VOID 的 1000 张券'
    assert odoo.call('ruvo.coupon', 'search_count', [('batch_id', '=', batch), ('state', '=', 'void')]) == 1000


def test_daily_sales_show_what_is_owed_apart_in_chinese(odoo, chinese_staff, orders):
    orders('SALESZH00001', state='done', is_paid=True, line_ids=[[0, 0, {'unit_price': 20.0}]])
    orders('SALESZH00002', state='fail', is_paid=True, transaction_id='4200000001202402190000000010',
           line_ids=[[0, 0, {'unit_price': 15.0}]])
    with signed_in_page(odoo.url, *chinese_staff) as page:
        page.goto(f'{odoo.url}/web#action=ruvo_api.ruvo_sales_report_action')
        page.wait_for_selector('.o_pivot table')
        measures = [text.strip() for text in page.locator('.o_pivot th.o_pivot_measure_row').all_text_contents()]
        total = [text.strip() for text in page.locator('.o_pivot tbody tr:first-child td').all_text_contents()]
        screenshot(page, 'odoo16-sales-zh.png')
    [figures] = odoo.call('ruvo.sales.report', 'read_group', [], ['amount_to_refund', 'amount_net'], [])
    assert measures[-2:] == ['待退款', '净额']
    assert total[-2:] == [f'{figures["amount_to_refund"]:.2f}', f'{figures["amount_net"]:.2f}']
