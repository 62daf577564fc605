"""WeChat Pay's public Python SDK (``wechatpayv3``) drives the simulator as a merchant would, in both of WeChat
Pay's key modes, and takes its notifications; the service signs as the SDK does."""
import json
import re
import secrets

import pytest
from wechatpayv3 import WeChatPay, WeChatPayType
from wechatpayv3.utils import build_authorization, load_private_key, rsa_sign

from odoo.addons.ruvo_api.helpers.wechat_pay import signing
from simulators.wechat_pay import tampered


@pytest.fixture(params=['public_key', 'certificate'])
def sdk(request, world, sims, tmp_path):
    """The SDK as a merchant on WeChat Pay's public key, or on platform certificates (kept in a folder, as the
    SDK keeps them: it then downloads none when it starts); its gateway is the simulator."""
    pay = sims.wechat_pay
    pay.signing = request.param
    pay.auto_notify = False
    if request.param == 'public_key':
        keys = {'public_key': pay.platform_public_key_pem.decode(), 'public_key_id': pay.public_key_id}
    else:
        (tmp_path / f'{pay.certificates[-1].serial}.pem').write_text(pay.certificates[-1].pem)
        keys = {'cert_dir': str(tmp_path)}
    client = WeChatPay(wechatpay_type=WeChatPayType.JSAPI, mchid=pay.mchid,
                       private_key=world.merchant.private_key_file.read_text(), cert_serial_no=pay.serial_no,
                       appid=world.app_id, apiv3_key=pay.apiv3_key, notify_url='http://127.0.0.1:9/notify', **keys)
    client._core._gate_way = pay.url
    return client


def order_number():
    return 'SDK' + secrets.token_hex(8).upper()


def answer(result):
    code, text = result
    return code, json.loads(text) if text else None


def test_the_sdk_pays_queries_closes_and_refunds(sdk, sims):
    paid, closed = order_number(), order_number()
    for number in (paid, closed):
        code, prepay = answer(sdk.pay(description='午餐', out_trade_no=number, amount={'total': 1990},
                                      payer={'openid': 'o-sdk'}))
        assert code == 200 and prepay['prepay_id'].startswith('wx')
    code, unpaid = answer(sdk.query(out_trade_no=paid))
    assert (code, unpaid['trade_state']) == (200, 'NOTPAY')
    assert 'transaction_id' not in unpaid and 'success_time' not in unpaid
    assert sdk.close(closed)[0] == 204
    assert answer(sdk.query(out_trade_no=closed))[1]['trade_state'] == 'CLOSED'

    sims.wechat_pay.payment_notification(paid)
    code, transaction = answer(sdk.query(out_trade_no=paid))
    assert (code, transaction['trade_state']) == (200, 'SUCCESS') and transaction['transaction_id']
    refund_number = order_number()
    code, refund = answer(sdk.refund(out_refund_no=refund_number, amount={'refund': 990, 'total': 1990, 'currency': 'CNY'},
                                     transaction_id=transaction['transaction_id']))
    assert (code, refund['status']) == (200, 'PROCESSING')
    code, queried = answer(sdk.query_refund(refund_number))
    assert (code, queried['out_refund_no'], queried['amount']['refund']) == (200, refund_number, 990)
    assert answer(sdk.query_refund(order_number())) == (404, {'code': 'RESOURCE_NOT_EXISTS', 'message': '退款单不存在'})


def signed(sims, body):
    text = json.dumps(body, ensure_ascii=False)
    return sims.wechat_pay.signed_headers(text), text


def test_the_sdk_takes_the_simulators_notifications_and_refuses_altered_ones(sdk, sims):
    number = order_number()
    sdk.pay(description='午餐', out_trade_no=number, amount={'total': 1990}, payer={'openid': 'o-sdk'})
    payment = sims.wechat_pay.payment_notification(number)
    taken = sdk.callback(*signed(sims, payment))
    assert (taken['event_type'], taken['resource']['out_trade_no'], taken['resource']['trade_state']) == (
        'TRANSACTION.SUCCESS', number, 'SUCCESS')

    refund_number = order_number()
    sdk.refund(out_refund_no=refund_number, amount={'refund': 1990, 'total': 1990, 'currency': 'CNY'},
               out_trade_no=number)
    delivery = sims.wechat_pay.refund_notify(refund_number)
    assert sdk.callback(*signed(sims, delivery.body))['resource']['refund_status'] == 'SUCCESS'

    headers, text = signed(sims, tampered(payment, 'tag'))
    assert sdk.callback(headers, text) is None
    headers, text = signed(sims, payment)
    assert sdk.callback(headers, text.replace('SUCCESS', 'SUCCESS ', 1)) is None


def test_a_certificate_rotation_in_the_middle_passes_the_sdk_unnoticed(sdk, sims):
    number = order_number()
    assert sdk.pay(description='午餐', out_trade_no=number, amount={'total': 1990}, payer={'openid': 'o-sdk'})[0] == 200
    new = sims.wechat_pay.rotate_certificates()
    assert sdk.query(out_trade_no=number)[0] == 200
    headers, text = signed(sims, sims.wechat_pay.payment_notification(number))
    assert sdk.callback(headers, text)['resource']['out_trade_no'] == number
    fetched = len(sims.wechat_pay.calls_to('/v3/certificates'))
    # on platform certificates the SDK downloads them once the new serial signs; on the public key, never
    assert (headers['Wechatpay-Serial'] == new.serial, fetched) in ((True, 1), (False, 0))


# -- the service's signing ------------------------------------------------------------------------
def test_the_services_signatures_are_the_sdks(registry, world, clock):
    key = load_private_key(world.merchant.private_key_file.read_text())
    appid, timestamp, nonce, package = 'wx1234567890abcdef', '1709294400', secrets.token_hex(16), 'prepay_id=wx0101'
    assert signing.sign(appid, timestamp, nonce, package) == rsa_sign(key, f'{appid}\n{timestamp}\n{nonce}\n{package}\n')

    body = json.dumps({'mchid': world.credentials['merchant_id'], 'description': '午餐'}, ensure_ascii=False)
    url = world.sims.wechat_pay.url + '/v3/pay/transactions/out-trade-no/RV1/close?x=1'
    ours = signing.authorization('POST', url, body)
    [nonce_str] = re.findall(r'nonce_str="([^"]+)"', ours)
    theirs = build_authorization('/v3/pay/transactions/out-trade-no/RV1/close?x=1', 'POST',
                                 world.credentials['merchant_id'], world.credentials['merchant_serial_no'], key,
                                 data=body, nonce_str=nonce_str)
    assert ours == theirs
