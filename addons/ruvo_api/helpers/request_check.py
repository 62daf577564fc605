"""Requests checked at the door, against the API's description (``openapi/openapi.json``).

The description gives each route's form fields or JSON body exactly as strictly as the
route reads them: what it does not require, the route answers in its own words. A request
that does not fit is refused with ``RequestRefused`` before the route runs, naming a
field at fault and why: "缺少" (missing), "格式不对" (of the wrong form) or, for a
body the route reads as JSON, "不是 JSON".

Whatever the route, no text of a request (a field, its name, a JSON string or key) may hold
a NUL character, and a JSON body may nest at most ``MAX_JSON_DEPTH`` levels: the databases
differ on what they store and the parsers on how deep they go, so neither reaches a route.

A route that needs the user's token (``x-user-token``) reads its fields only once the token
names a user, so for any other token only the kind of the body is checked. A test route that
is off answers 404 before it reads anything, so it is not checked then. WeChat Pay's
notifications (``x-checked-by-route``) are checked by their route, which answers in WeChat
Pay's words and logs what it refused; a body refused at the door gets those words too.
"""
import functools
import json
import logging
import os
import re

from jsonschema import Draft202012Validator
from jsonschema.exceptions import best_match
from referencing import Registry
from referencing.jsonschema import DRAFT202012

from odoo import http

from . import fast_json
from .settings import setting
from .token import token_user

DESCRIPTION_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'openapi', 'openapi.json')
DOCUMENT_URI = 'urn:ruvo-api:openapi'
JSON_TYPE = 'application/json'
MISSING = '缺少'
WRONG_FORM = '格式不对'
NOT_JSON = '不是 JSON'
MAX_JSON_DEPTH = 32
NUL = '\x00'
PLAIN_NAME = re.compile(r'[A-Za-z0-9_]{1,64}')
WECHAT_PAY_REFUSAL = {'code': 'FAIL', 'message': '失败'}
# A schema of these keywords, whose fields have only the field keywords, looks at no text beyond the field names.
NAMES_ONLY_KEYWORDS = frozenset({'type', 'properties', 'required', 'description', 'title'})
NAMES_ONLY_FIELD_KEYWORDS = frozenset({'type', 'description', 'title'})


class RequestRefused(Exception):
    """A request that does not fit its route's description: answered 400 with ``reply``, by default
    ``message`` in the service's form."""

    # The client's mistake: one line in the server log, without a traceback.
    loglevel = logging.INFO

    def __init__(self, field, reason, reply=None):
        self.field, self.reason = field, reason
        self.message = f'请求参数错误: {field} {reason}'
        self.reply = reply or {'code': 400, 'message': self.message}
        super().__init__(self.message)


class RouteCheck:
    """What the door checks of one route's requests."""

    def __init__(self, operation, schema, validator):
        self.reads_json = JSON_TYPE in operation.get('requestBody', {}).get('content', {})
        self.needs_token = bool(operation.get('x-user-token'))
        self.test_route = '404' in operation['responses']
        self.checked_by_route = bool(operation.get('x-checked-by-route'))
        self.validator = validator
        self.decisive_names = None if self.reads_json or schema is None else decisive_names(schema)
        self._fits_by_names = {}

    def fits(self, instance):
        """Whether ``instance`` fits the schema; form fields that are all text are judged once for each
        set of described names they give, when nothing else decides."""
        if self.decisive_names is None or not all(type(value) is str for value in instance.values()):
            return self.validator.is_valid(instance)
        names = self.decisive_names.intersection(instance)
        fits = self._fits_by_names.get(names)
        if fits is None:
            fits = self._fits_by_names[names] = self.validator.is_valid(instance)
        return fits

    def check(self, params, body):
        """Raises ``RequestRefused`` for a fault of a request with these form fields and body."""
        if self.test_route and not setting('enable_test_routes'):
            return
        try:
            refuse_nul(params)
            instance = parsed_json(body) if self.reads_json else params
        except RequestRefused as refused:
            if not self.checked_by_route:
                raise
            # The route answers and logs a notification that is not JSON itself.
            if refused.reason == NOT_JSON:
                return
            raise RequestRefused(refused.field, refused.reason, WECHAT_PAY_REFUSAL) from None
        if self.validator is None:
            return
        # A request that fits, as most do, is told apart without ranking errors it does not have.
        if self.fits(instance):
            return
        error = best_match(self.validator.iter_errors(instance))
        wrong_kind = error.validator == 'type' and not error.absolute_path
        if self.needs_token and not wrong_kind and not known_token(instance):
            return
        raise refusal(error)


def refuse_nul(params):
    """Raises ``RequestRefused`` for a form field or field name holding a NUL character."""
    for name, value in params.items():
        if NUL in name:
            raise RequestRefused('body', WRONG_FORM)
        if isinstance(value, str) and NUL in value:
            raise RequestRefused(plain_field_name([name]), WRONG_FORM)


def parsed_json(body):
    """The value of the JSON ``body``; raises ``RequestRefused`` for a body that is not JSON, nests
    deeper than ``MAX_JSON_DEPTH`` or holds a NUL character in a string or key."""
    try:
        value = fast_json.loads(body)
    except RecursionError:
        raise RequestRefused('body', WRONG_FORM) from None
    except ValueError:
        raise RequestRefused('body', NOT_JSON) from None
    pending = [(value, 1, ())]
    while pending:
        node, depth, path = pending.pop()
        if isinstance(node, str):
            if NUL in node:
                raise RequestRefused(plain_field_name(path), WRONG_FORM)
            continue
        if not isinstance(node, (dict, list)):
            continue
        if depth > MAX_JSON_DEPTH:
            raise RequestRefused('body', WRONG_FORM)
        if isinstance(node, dict):
            if any(NUL in key for key in node):
                raise RequestRefused(plain_field_name(path), WRONG_FORM)
            pending.extend((item, depth + 1, (*path, key)) for key, item in node.items())
        else:
            pending.extend((item, depth + 1, (*path, index)) for index, item in enumerate(node))
    return value


def decisive_names(schema):
    """The field names of an object ``schema`` when whether an object of text values fits it depends
    on which of them it has alone (the fields' types, no pattern, no bound on other fields); else None."""
    fields = schema.get('properties', {})
    if schema.get('type') != 'object' or not NAMES_ONLY_KEYWORDS.issuperset(schema) \
            or not all(NAMES_ONLY_FIELD_KEYWORDS.issuperset(field) for field in fields.values()):
        return None
    return frozenset(fields)


def known_token(instance):
    return isinstance(instance, dict) and bool(token_user(http.request.env, instance.get('token')))


def field_name(path):
    """``data[0].coupon_id`` for the path ``['data', 0, 'coupon_id']``; ``body`` for the body itself."""
    name = ''
    for part in path:
        name += f'[{part}]' if isinstance(part, int) else f'.{part}' if name else str(part)
    return name or 'body'


def plain_field_name(path):
    """``field_name(path)`` when the client's keys on ``path`` are plain names, else ``body``: a refusal
    repeats no text of the client's but the names of fields."""
    plain = all(isinstance(part, int) or PLAIN_NAME.fullmatch(part) for part in path)
    return field_name(path) if plain else 'body'


def refusal(error):
    path = list(error.absolute_path)
    if error.validator == 'required':
        missing = next(name for name in error.validator_value if name not in error.instance)
        return RequestRefused(field_name([*path, missing]), MISSING)
    return RequestRefused(field_name(path), WRONG_FORM)


def refers(schema):
    """Whether ``schema`` holds a reference, which only a validator that knows the description follows."""
    if isinstance(schema, dict):
        return '$ref' in schema or any(refers(value) for value in schema.values())
    return isinstance(schema, list) and any(refers(value) for value in schema)


@functools.cache
def route_checks():
    """Path: ``RouteCheck`` of every route the description gives; read once per process.

    A request schema's reference at its top is followed here, once, rather than at every request;
    one with references inside is validated through the description, which looks them up.
    """
    with open(DESCRIPTION_FILE, encoding='utf-8') as description_file:
        description = json.load(description_file)
    registry = Registry().with_resource(DOCUMENT_URI, DRAFT202012.create_resource(description))
    resolver = registry.resolver(DOCUMENT_URI)
    checks = {}
    for path, item in description['paths'].items():
        operation = item.get('post')
        if not operation:
            continue
        schema = validator = None
        if 'requestBody' in operation and not operation.get('x-checked-by-route'):
            media_type, content = next(iter(operation['requestBody']['content'].items()))
            schema = content['schema']
            while '$ref' in schema:
                schema = resolver.lookup(schema['$ref']).contents
            if refers(schema):
                pointer = '/'.join(part.replace('~', '~0').replace('/', '~1') for part in (
                    'paths', path, 'post', 'requestBody', 'content', media_type, 'schema'))
                validator = Draft202012Validator({'$ref': f'{DOCUMENT_URI}#/{pointer}'}, registry=registry)
            else:
                validator = Draft202012Validator(schema)
        checks[path] = RouteCheck(operation, schema, validator)
    return checks


def check_request():
    """Raises ``RequestRefused`` when the current request does not fit its route's description."""
    httprequest = http.request.httprequest
    route_check = route_checks().get(httprequest.path) if httprequest.method == 'POST' else None
    if route_check is None:
        return
    # The routes' own reading: form fields first (which consumes a form body), then the raw body.
    params = http.request.get_http_params()
    route_check.check(params, httprequest.get_data() if route_check.reads_json else None)
