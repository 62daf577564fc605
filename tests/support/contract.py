"""The replies of the service held to its OpenAPI description (``addons/ruvo_api/openapi/openapi.json``)."""
from __future__ import annotations

import functools
import json
from pathlib import Path
from urllib.parse import urlsplit

import requests
from jsonschema import Draft202012Validator
from jsonschema.exceptions import best_match
from referencing import Registry
from referencing.jsonschema import DRAFT202012

DESCRIPTION_FILE = Path(__file__).resolve().parents[2] / 'addons' / 'ruvo_api' / 'openapi' / 'openapi.json'
DOCUMENT_URI = 'urn:ruvo-api:openapi'


class ReplyOutsideContract(AssertionError):
    """A reply the description does not foresee."""


@functools.cache
def description() -> dict:
    return json.loads(DESCRIPTION_FILE.read_text(encoding='utf-8'))


@functools.cache
def _registry() -> Registry:
    return Registry().with_resource(DOCUMENT_URI, DRAFT202012.create_resource(description()))


def json_pointer(*parts: str) -> str:
    return '/'.join(part.replace('~', '~0').replace('/', '~1') for part in parts)


def resolved(node: dict) -> dict:
    """``node``, or the component its ``$ref`` names."""
    while '$ref' in node:
        node = _registry().resolver(DOCUMENT_URI).lookup(node['$ref']).contents
    return node


def validator_at(pointer: str) -> Draft202012Validator:
    """A validator of the schema at ``pointer`` (a JSON pointer without its leading /) in the description."""
    return Draft202012Validator({'$ref': f'{DOCUMENT_URI}#/{pointer}'}, registry=_registry())


def check_reply(response: requests.Response) -> requests.Response:
    """``response``; raises ``ReplyOutsideContract`` unless the description foresees it for its request.

    Only routes the description names are checked: their status, content type and JSON body.
    """
    method = response.request.method
    path = urlsplit(response.url).path
    operation = description()['paths'].get(path, {}).get(method.lower())
    if operation is None:
        return response
    status = str(response.status_code)
    if status not in operation['responses']:
        raise ReplyOutsideContract(f'{method} {path}: status {status} is not described: {response.text[:300]}')
    content = resolved(operation['responses'][status]).get('content', {})
    media_type = response.headers.get('Content-Type', '').split(';')[0].strip()
    if media_type not in content:
        raise ReplyOutsideContract(f'{method} {path} {status}: content type {media_type!r} is not described')
    if media_type != 'application/json':
        return response
    schema_pointer = json_pointer('paths', path, method.lower(), 'responses', status, 'content', media_type, 'schema')
    if '$ref' in operation['responses'][status]:
        schema_pointer = operation['responses'][status]['$ref'].lstrip('#/') + f'/content/{json_pointer(media_type)}/schema'
    error = best_match(validator_at(schema_pointer).iter_errors(response.json()))
    if error is not None:
        details = f'{list(error.absolute_path)}: {error.message[:300]}'
        raise ReplyOutsideContract(f'{method} {path} {status}: reply outside the description: {details}\n'
                                   f'reply: {response.text[:500]}')
    return response


# The service's error answers, as (status, body).
CLIENT_MISTAKE = (400, {'code': 400, 'message': '请求参数错误'})
PARTNER_FAILED = (502, {'code': 502, 'message': '服务暂不可用，请稍后重试'})
PARTNER_TIMED_OUT = (504, {'code': 504, 'message': '服务暂不可用，请稍后重试'})
SERVER_ERROR = (500, {'code': 500, 'message': '服务器内部错误'})


def refused(field: str, reason: str = '缺少') -> tuple[int, dict]:
    """The answer to a request refused before its route runs, naming ``field``."""
    return 400, {'code': 400, 'message': f'请求参数错误: {field} {reason}'}


def status_and_body(response: requests.Response) -> tuple[int, object]:
    return response.status_code, response.json()
