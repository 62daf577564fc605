"""The addon's scheduled actions on a real Odoo 16: installed from its data, run by Odoo's cron worker."""
import secrets
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from simulators.agent import placed

CRON_FILE = Path(__file__).resolve().parents[2] / 'addons' / 'ruvo_api' / 'data' / 'ir_cron.xml'
JOBS = [record.get('id') for record in ET.parse(CRON_FILE).getroot().iter('record')]
CRON_WAIT_SECONDS = 180  # Odoo's cron worker looks for due jobs every minute


@pytest.mark.parametrize('xmlid', JOBS)
def test_each_job_is_installed_from_the_addons_data_and_runs_on_odoo(odoo, xmlid):
    [data] = odoo.call('ir.model.data', 'search_read', [('module', '=', 'ruvo_api'), ('name', '=', xmlid)],
                       ['model', 'res_id', 'noupdate'])
    assert (data['model'], data['noupdate']) == ('ir.cron', True)
    [job] = odoo.call('ir.cron', 'read', [data['res_id']], ['active', 'numbercall', 'state', 'model_id'])
    assert (job['active'], job['numbercall'], job['state']) == (True, -1, 'code')
    assert odoo.call('ir.cron', 'method_direct_trigger', [data['res_id']]) is True


def test_pickup_codes_and_their_notice_come_from_the_cron_worker_without_the_customers_page(odoo, world):
    odoo.fill_wxapi(world)
    openid, uuid = f'o-cron-{secrets.token_hex(4)}', secrets.token_hex(16)
    world.sims.agent.set_done_order(uuid, placed('C1'))
    user_id = odoo.call('ruvo.user', 'create', {'name': '定时任务', 'openid': openid})
    product_id = odoo.call('ruvo.product', 'create', {'name': '牛肉汉堡', 'link_id': '1001', 'unit_price': 22.5})
    order_id = odoo.call('sale.order', 'create', {
        'ruvo_user_id': user_id, 'state': 'paid', 'is_paid': True, 'store_name': '测试门店', 'type': '1',
        'line_ids': [(0, 0, {'product_id': product_id, 'unit_price': 22.5, 'uuid': uuid})]})
    try:
        line = {}
        deadline = time.monotonic() + CRON_WAIT_SECONDS
        while time.monotonic() < deadline:
            [line] = odoo.call('sale.order.line', 'search_read', [('sale_order_id', '=', order_id)],
                               ['detail_state', 'pick_code'])
            if line['detail_state'] != 'wait':
                break
            time.sleep(1)
        assert (line['detail_state'], line['pick_code']) == ('success', 'C1')
        [order] = odoo.call('sale.order', 'read', [order_id], ['state'])
        assert order['state'] == 'done'
        sent = [message['data']['keyword3']['value'] for message in world.sims.wechat.messages
                if message['touser'] == openid]
        assert sent == ['[C1]']
        calls = odoo.call('ruvo.outside.call', 'search_read', [('sale_order_id', '=', order_id)], ['kind', 'state'])
        assert [(call['kind'], call['state']) for call in calls] == [('pick_notice', 'done')]
    finally:
        odoo.call('sale.order', 'unlink', [order_id])
        odoo.call('ruvo.product', 'unlink', [product_id])
        odoo.call('ruvo.user', 'unlink', [user_id])
