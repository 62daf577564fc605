"""The API's OpenAPI description: valid, true to the routes, served, readable in a browser, and the
checker that holds every reply of the suite to it."""
from __future__ import annotations

import json
import re
from pathlib import Path

import pytest
import requests
from jsonschema.exceptions import best_match
from openapi_spec_validator import validate

from odoo.http import generate_routing_rules
from tests.support.contract import (DESCRIPTION_FILE, ReplyOutsideContract, check_reply, description, json_pointer,
                                    resolved, validator_at)

ROOT = Path(__file__).resolve().parent.parent
ARTIFACTS = ROOT / 'test-artifacts'
ROUTE_NAME = re.compile(r"'(/api/[a-z_]+)'")
ACTION_ROUTES = {'/api/openapi.json', '/api/docs'}


def test_the_description_is_valid_openapi_3_1():
    assert description()['openapi'].startswith('3.1')
    validate(description())


def test_the_description_names_every_route_and_only_those(registry):
    served = {url for url, endpoint in generate_routing_rules(registry.addons) if url.startswith('/api/')}
    described = set(description()['paths'])
    assert described == served - ACTION_ROUTES
    assert len(described) == 28
    assert all(set(operations) == {'post'} for operations in description()['paths'].values())


def test_routes_that_need_a_token_say_so_and_take_it_in_the_body():
    operations = {path: item['post'] for path, item in description()['paths'].items()}
    needing = {path for path, operation in operations.items() if operation.get('x-user-token')}
    for path in needing:
        for content in operations[path]['requestBody']['content'].values():
            schema = resolved(content['schema'])
            assert (schema['properties']['token']['type'], schema['required'][0]) == ('string', 'token'), path
    assert 'securitySchemes' not in description()['components']
    assert needing == {f'/api/{name}' for name in (
        'post_user_info', 'post_exchange_coupon', 'post_search_user_coupon', 'create_sale_order',
        'post_coupon_sale_order', 'post_sale_order_list', 'post_sale_order_list_line', 'post_order_is_paid',
        'post_pay_result', 'wechat_jsapi_payment', 'wechat_jsapi_refund')}


def examples():
    """A case for the example of each request body and 200 reply the description shows, with its schema's pointer."""
    for path, item in description()['paths'].items():
        operation = item['post']
        media_types = operation.get('requestBody', {}).get('content', {})
        for where in [*(('requestBody', 'content', media_type) for media_type in media_types),
                      ('responses', '200', 'content', 'application/json')]:
            content = operation
            for part in where:
                content = content[part]
            yield pytest.param(json_pointer('paths', path, 'post', *where, 'schema'), content.get('example'),
                               id=f'{path} {where[0]} {where[-1]}')


@pytest.mark.parametrize('pointer, example', list(examples()))
def test_every_request_body_and_reply_has_an_example_that_fits_its_schema(pointer, example):
    assert example is not None
    error = best_match(validator_at(pointer).iter_errors(example))
    assert error is None, f'{list(error.absolute_path)}: {error.message[:300]}'


def test_the_typescript_clients_list_of_calls_names_every_route_the_demo_page_calls():
    called = {route for source in (ROOT / 'demo' / 'page').glob('*.js') for route in ROUTE_NAME.findall(source.read_text())}
    listed = (ROOT / 'typescript-client' / 'calls.ts').read_text().split('export const pageRoutes = [')[1].split(']')[0]
    assert set(ROUTE_NAME.findall(listed)) == called
    assert called <= set(description()['paths'])


def test_the_service_serves_the_description(api):
    response = api.get('/api/openapi.json')
    assert response.status_code == 200
    assert response.headers['Content-Type'].startswith('application/json')
    assert response.content == DESCRIPTION_FILE.read_bytes()


def test_the_docs_page_says_what_is_missing_without_its_script(api, monkeypatch, tmp_path):
    from odoo.addons.ruvo_api.controllers import api_contract
    monkeypatch.setattr(api_contract, 'SWAGGER_UI_DIR', str(tmp_path))
    response = api.get('/api/docs')
    assert response.status_code == 503
    assert 'make api-docs' in response.text


def test_the_docs_page_renders_every_route_in_chromium(browser, server):
    from odoo.addons.ruvo_api.controllers import api_contract
    if not Path(api_contract.SWAGGER_UI_DIR, 'swagger-ui-bundle.js').is_file():
        pytest.fail('Swagger UI is not fetched: `make api-docs` (make test does it)')
    from tests.support.browser import keep_to_loopback
    context = browser.new_context(viewport={'width': 1280, 'height': 900})
    refused = keep_to_loopback(context)
    page = context.new_page()
    try:
        page.goto(server.url + '/api/docs')
        page.get_by_text('/api/post_sale_order_list_line').first.wait_for(timeout=30_000)
        for path in description()['paths']:
            assert page.get_by_text(path, exact=False).count() > 0, path
        ARTIFACTS.mkdir(exist_ok=True)
        page.screenshot(path=str(ARTIFACTS / 'api-docs.png'))
    finally:
        context.close()
    assert refused == []


def reply(path, status, body, content_type='application/json'):
    response = requests.Response()
    response.status_code = status
    response.url = 'http://127.0.0.1:1' + path
    response.headers['Content-Type'] = content_type
    response._content = json.dumps(body).encode() if content_type == 'application/json' else body.encode()
    response.request = requests.Request('POST', response.url).prepare()
    return response


@pytest.mark.parametrize(('path', 'status', 'body', 'content_type'), [
    ('/api/post_user_token', 200, {'code': 200, 'data': {'state': 'yes'}, 'message': 'success'}, 'application/json'),
    ('/api/post_user_token', 200, {'code': 200, 'data': {'state': True}, 'message': 'success', 'extra': 1},
     'application/json'),
    ('/api/post_user_token', 502, {'code': 502}, 'application/json'),
    ('/api/post_user_token', 200, 'ok', 'text/plain'),
    ('/api/post_order_is_paid', 200, {'code': 400, 'message': '订单不在'}, 'application/json'),
])
def test_a_reply_the_description_does_not_foresee_is_caught(path, status, body, content_type):
    with pytest.raises(ReplyOutsideContract):
        check_reply(reply(path, status, body, content_type))


def test_a_described_reply_and_an_undescribed_route_pass():
    check_reply(reply('/api/post_user_token', 200, {'code': 200, 'data': {'state': True}, 'message': 'success'}))
    check_reply(reply('/api/no_such_route', 404, 'Not Found', 'text/html'))
