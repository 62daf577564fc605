"""WeChat Pay's keys as they rotate: platform certificates downloaded, kept and downloaded again for a new
serial, in the middle of a road, with no restart and no file changed."""
import json

import pytest

from odoo.addons.ruvo_api.helpers.wechat_pay import keys as wechat_pay_keys
from odoo.tools import config

CERTIFICATES = '/v3/certificates'
PAID = {'code': 'SUCCESS', 'message': '成功'}


@pytest.fixture
def on_certificates(env, sims, monkeypatch):
    """The merchant on platform certificates alone, none of them downloaded yet."""
    monkeypatch.setitem(config, 'wechat_pay_public_key_id', '')
    sims.wechat_pay.signing = 'certificate'
    with env() as e:
        e['ir.config_parameter'].set_param(wechat_pay_keys.CERTIFICATES_PARAM, False)
    monkeypatch.setattr(wechat_pay_keys, '_certificate_keys', {})


@pytest.fixture
def draft(make_order, make_product, user):
    return make_order(user, lines=[{'product_id': make_product().id, 'unit_price': 19.9}])


def pay_request(api, user, order):
    return api.post_json('/api/wechat_jsapi_payment', {'token': user.token, 'order_id': order.id, 'description': '午餐'}).json()


def kept(env):
    with env() as e:
        return set(json.loads(e['ir.config_parameter'].get_param(wechat_pay_keys.CERTIFICATES_PARAM)))


def test_a_rotation_in_the_middle_of_a_road_passes_unnoticed(api, env, sims, user, draft, on_certificates):
    first = sims.wechat_pay.certificates[-1].serial
    assert pay_request(api, user, draft)['code'] == 200
    assert kept(env) == {first}

    new = sims.wechat_pay.rotate_certificates()
    delivery = sims.wechat_pay.pay(draft.name)

    assert delivery.acknowledged and delivery.attempts[0][1] == json.dumps(PAID)
    assert kept(env) == {first, new.serial}
    assert len(sims.wechat_pay.calls_to(CERTIFICATES)) == 2
    with env() as e:
        assert e['sale.order'].browse(draft.id).is_paid


def test_the_certificates_are_downloaded_again_at_most_once_a_minute(api, env, sims, user, draft, on_certificates,
                                                                       monkeypatch):
    monkeypatch.setitem(config, 'wechat_pay_certificates_refetch', 60.0)
    monkeypatch.setattr(wechat_pay_keys, '_last_fetch', [float('-inf')])
    assert pay_request(api, user, draft)['code'] == 200
    sims.wechat_pay.rotate_certificates()

    assert sims.wechat_pay.pay(draft.name).attempts[0][0] == 401
    assert len(sims.wechat_pay.calls_to(CERTIFICATES)) == 1


def test_certificates_that_do_not_decrypt_with_the_apiv3_key_are_not_kept(api, env, sims, user, draft,
                                                                          on_certificates, monkeypatch):
    monkeypatch.setattr(sims.wechat_pay, 'apiv3_key', 'k' * 32)
    reply = pay_request(api, user, draft)
    assert (reply['code'], reply['message']) == (400, '微信支付应答签名验证失败')
    with env() as e:
        assert not e['ir.config_parameter'].get_param(wechat_pay_keys.CERTIFICATES_PARAM)


def test_a_merchant_on_the_public_key_takes_a_certificate_signed_answer_too(api, env, sims, user, draft):
    sims.wechat_pay.signing = 'certificate'
    reply = pay_request(api, user, draft)
    assert reply['code'] == 200, reply
