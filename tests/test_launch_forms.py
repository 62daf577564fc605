"""The addon served the way Odoo 16 launches a server with addon commands on its path:
``--addons-path=… server -c FILE``, where the addon is imported before the file is read."""
import json
import subprocess
import sys
from pathlib import Path

import pytest
import requests

from odoo.tools import config

from tests.support.contract import check_reply
from tests.support.processes import free_port, stop, wait_until_up

ADDONS_PATH = Path(__file__).resolve().parent.parent / 'addons'

SECRET_TOKEN = 'query-token-0123456789'


@pytest.fixture
def launched(registry, service_config, tmp_path):
    """A second server process on the session's database (where the addon is installed),
    every setting in its configuration file; yields its address and the process."""
    port = free_port()
    settings = {**service_config, 'db_url': config['db_url'], 'http_interface': '127.0.0.1', 'http_port': port}
    rcfile = tmp_path / 'server.conf'
    rcfile.write_text('[options]\n' + ''.join(f'{key} = {value}\n' for key, value in settings.items()),
                      encoding='utf-8')
    rcfile.chmod(0o600)
    process = subprocess.Popen(
        [sys.executable, '-m', 'odoo', f'--addons-path={ADDONS_PATH}', 'server', '-c', str(rcfile)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    url = f'http://127.0.0.1:{port}'
    try:
        wait_until_up(url + '/ruvo_api/static/none', process)
        yield url, process
    finally:
        if process.poll() is None:
            stop(process)


def test_the_apiv3_key_is_read_when_a_notification_arrives(launched, sims):
    url, _process = launched
    body = sims.wechat_pay.notification_for({'out_refund_no': 'NOSUCHREFUND1', 'refund_status': 'SUCCESS'},
                                            event_type='REFUND.SUCCESS', summary='退款成功', original_type='refund')
    text = json.dumps(body)
    answer = check_reply(requests.post(url + '/api/wechat_refund_notify', data=text, timeout=30,
                                       headers={'Content-Type': 'application/json', **sims.wechat_pay.signed_headers(text)}))
    assert (answer.status_code, answer.json()) == (200, {'code': 'SUCCESS'})


def test_a_token_or_sign_in_code_in_a_query_string_is_masked_in_the_request_line(launched):
    url, process = launched
    for route, name in (('post_user_token', 'token'), ('post_user_login', 'code')):
        check_reply(requests.post(f'{url}/api/{route}?{name}={SECRET_TOKEN}', timeout=30))
    log = stop(process)
    assert '"POST /api/post_user_token?token=*** HTTP/1.1" 200' in log
    assert '"POST /api/post_user_login?code=*** HTTP/1.1"' in log
    assert SECRET_TOKEN not in log
    assert SECRET_TOKEN not in log
