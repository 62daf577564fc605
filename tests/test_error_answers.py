"""A route of /api/ that ends with an exception answers JSON (``ir.http._handle_error``), its
transaction rolled back and the traceback in the server log only."""
from __future__ import annotations

import pytest
import requests

from odoo.addons.ruvo_api.controllers import order_controller
from odoo.tools import config
from tests.support.contract import CLIENT_MISTAKE, PARTNER_FAILED, PARTNER_TIMED_OUT, SERVER_ERROR, status_and_body
from tests.support.records import STORE


class Unforeseen(Exception):
    pass


@pytest.mark.parametrize('raised, answer', [
    (requests.ConnectTimeout('connect timed out'), PARTNER_TIMED_OUT),
    (requests.ReadTimeout('read timed out'), PARTNER_TIMED_OUT),
    (requests.ConnectionError('connection refused'), PARTNER_FAILED),
    (requests.HTTPError('503 Server Error'), PARTNER_FAILED),
    (requests.JSONDecodeError('Expecting value', '<html>', 0), PARTNER_FAILED),
    (KeyError('d'), PARTNER_FAILED),
    (ValueError('invalid literal'), CLIENT_MISTAKE),
    (Unforeseen('secret internal detail'), SERVER_ERROR),
    (ZeroDivisionError('division by zero'), SERVER_ERROR),
], ids=lambda value: type(value).__name__ if isinstance(value, Exception) else '')
def test_a_failing_route_answers_json_and_keeps_nothing(api, env, user, make_product, make_coupon, monkeypatch,
                                                        caplog, raised, answer):
    product = make_product(name='牛肉汉堡', link_id='1001', unit_price=10.0)
    voucher = make_coupon(product_id=product.id, state='exchange', user=user)

    def fail(*args, **kwargs):
        raise raised

    # The order, its line and its spent voucher are written before the agent is called.
    monkeypatch.setattr(order_controller, 'create_ruvo_order', fail)
    basket = {'token': user.token, 'type': 1, **STORE, 'data': [{'product_id': product.id, 'num': 1,
                                                                  'coupon_id': [voucher.id]}]}
    reply = api.post_json('/api/post_coupon_sale_order', basket)
    assert status_and_body(reply) == answer
    assert 'Access-Control-Allow-Origin' not in reply.headers
    assert str(raised) not in reply.text and 'Traceback' not in reply.text
    assert 'Traceback' in caplog.text and type(raised).__name__ in caplog.text
    with env() as e:
        assert e['sale.order'].search([]).ids == []
        assert e['ruvo.coupon'].browse(voucher.id).state == 'exchange'


def test_a_route_that_answers_not_found_still_does(api, monkeypatch):
    monkeypatch.setitem(config, 'enable_test_routes', False)
    reply = api.post('/api/ruvo_test')
    assert reply.status_code == 404 and reply.headers['Content-Type'].startswith('text/html')
