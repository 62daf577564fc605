"""The web layer: controllers, routes, the current request and the WSGI application.

Routes are found the way Odoo 16 finds them: on the methods of ``Controller``
subclasses of the loaded addons, through the ``original_routing`` that ``route``
leaves on its wrapper (so a ``functools.wraps`` decorator above it keeps it).
One request runs in one transaction of the registry; see ``Application``.
"""
from __future__ import annotations

import collections
import contextvars
import functools
import inspect
import json
import logging
import os
import time
from collections.abc import Callable, Iterable
from typing import Any

import werkzeug.datastructures
import werkzeug.exceptions
import werkzeug.local
import werkzeug.routing
import werkzeug.utils
import werkzeug.wrappers

from .api import Environment
from .exceptions import UserError
from .static import static_response
from .tools import config

_logger = logging.getLogger(__name__)
# Request lines go where Odoo's server writes them.
_request_logger = logging.getLogger('werkzeug')

PUBLIC_UID = 4
"""The uid of the anonymous visitor that ``auth='public'`` routes run as."""
AUTH_UIDS = {'public': PUBLIC_UID, 'none': None}  # the uid a route runs as, by its ``auth``

CORS_MAX_AGE = 60 * 60 * 24
CORS_ALLOW_HEADERS = 'Origin, X-Requested-With, Content-Type, Accept, Authorization'
SAFE_METHODS = ('GET', 'HEAD', 'OPTIONS', 'TRACE')
FORM_MIMETYPES = ('application/x-www-form-urlencoded', 'multipart/form-data')
ROUTE_TYPES = ('http',)
HeaderPairs = tuple[tuple[str, str], ...]
MATCHES_KEPT = 1024


# --- controllers and routes ---------------------------------------------------------------

class Controller:
    """Base of web controllers; each direct subclass is recorded under its addon's name."""

    children_classes: dict[str, list[type]] = collections.defaultdict(list)

    def __init_subclass__(cls, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        if Controller in cls.__bases__:
            Controller.children_classes[addon_of(cls.__module__)].append(cls)


def addon_of(module_name: str) -> str:
    """``odoo.addons.<addon>.x.y`` → ``<addon>``; anything else → ``''``."""
    path = module_name.split('.')
    return path[2] if path[:2] == ['odoo', 'addons'] and len(path) > 2 else ''


def filter_kwargs(func: Callable, kwargs: dict[str, Any]) -> dict[str, Any]:
    """The keyword arguments that ``func`` accepts (all of them if it takes ``**kw``)."""
    accepted = _keyword_names(func)
    if accepted is None:
        return kwargs
    return {key: value for key, value in kwargs.items() if key in accepted}


@functools.cache
def _keyword_names(func: Callable) -> frozenset[str] | None:
    """The names ``func`` takes as keywords; None when it takes any (``**kw``)."""
    accepted = set()
    for param in inspect.signature(func).parameters.values():
        if param.kind == param.VAR_KEYWORD:
            return None
        if param.kind in (param.POSITIONAL_OR_KEYWORD, param.KEYWORD_ONLY):
            accepted.add(param.name)
    return frozenset(accepted)


def route(route: str | list[str] | None = None, **routing: Any) -> Callable:
    """Declares a controller method as the endpoint of ``route`` (a path or a list of paths).

    Keywords as in Odoo 16: ``type`` ('http'), ``auth`` ('user', 'public', 'none'),
    ``methods``, ``cors``, ``csrf``, ``save_session``...
    """
    if routing.get('type', 'http') not in ROUTE_TYPES:
        raise ValueError(f"unsupported route type {routing['type']!r}")
    if route:
        routing['routes'] = route if isinstance(route, list) else [route]

    def decorator(endpoint: Callable) -> Callable:
        @functools.wraps(endpoint)
        def route_wrapper(self: Controller, *args: Any, **params: Any) -> Any:
            return Response.load(endpoint(self, *args, **filter_kwargs(endpoint, params)), endpoint.__qualname__)

        route_wrapper.original_routing = routing
        return route_wrapper
    return decorator


def _leaf_classes(cls: type, addons: list[str]) -> list[type]:
    subclasses = [sub for sub in cls.__subclasses__() if addon_of(sub.__module__) in addons]
    if not subclasses:
        return [cls]
    return list(dict.fromkeys(leaf for sub in subclasses for leaf in _leaf_classes(sub, addons)))


def _build_controllers(addons: Iterable[str]) -> Iterable[Controller]:
    """One instance per controller, rebuilt from the classes that extend it in the addons."""
    addons = ['', *addons]
    for addon in addons:
        for top in Controller.children_classes.get(addon, []):
            leaves = _leaf_classes(top, addons)
            yield leaves[0]() if leaves == [top] else type(top.__name__, tuple(reversed(leaves)), {})()


def _merged_routing(ctrl: Controller, method_name: str) -> dict[str, Any] | None:
    """The routing of a method, ancestors' declarations first; None when it is no route."""
    classes = type(ctrl).mro()[:-2]  # without Controller and object
    if not any(getattr(getattr(c, method_name, None), 'original_routing', None) is not None for c in classes):
        return None
    routing = {'type': 'http', 'auth': 'user', 'methods': None, 'routes': None}
    for cls in reversed(classes):
        if method_name in cls.__dict__:
            submethod = getattr(cls, method_name)
            if not hasattr(submethod, 'original_routing'):
                _logger.warning('%s.%s overrides a route without @route; it is ignored', cls.__name__, method_name)
                continue
            routing.update(submethod.original_routing)
    return routing


def generate_routing_rules(addons: Iterable[str]) -> Iterable[tuple[str, Callable]]:
    """(url, endpoint) pairs of the controllers of ``addons``; endpoints carry ``.routing``."""
    for ctrl in _build_controllers(addons):
        for method_name, method in inspect.getmembers(ctrl, inspect.ismethod):
            routing = _merged_routing(ctrl, method_name)
            if routing is None:
                continue
            if not routing['routes']:
                _logger.warning('%s.%s is a route without a path', type(ctrl).__name__, method_name)
                continue
            endpoint = functools.partial(method)
            functools.update_wrapper(endpoint, method, assigned=('__module__', '__name__', '__qualname__'))
            endpoint.routing = routing
            for url in routing['routes']:
                yield url, endpoint


# --- replies ------------------------------------------------------------------------------

class Response(werkzeug.wrappers.Response):
    """An HTTP answer, as Odoo 16's: text/html by default."""

    default_mimetype = 'text/html'

    @classmethod
    def load(cls, result: Any, fname: str = '<function>') -> Any:
        """Turns what an ``http`` route returned into a Response."""
        if isinstance(result, Response):
            return result
        if isinstance(result, (bytes, str, type(None))):
            return cls(result)
        raise TypeError(f'{fname} returns an invalid value: {type(result).__name__}')


def log_error(exc: Exception, httprequest: werkzeug.wrappers.Request) -> None:
    """Logs an exception a route did not catch as Odoo 16 does: at its own ``loglevel`` when it has
    one, an HTTP error or a ``UserError`` by its message, anything else with its traceback (which
    never goes to the client)."""
    if hasattr(exc, 'loglevel'):
        _logger.log(exc.loglevel, exc, exc_info=getattr(exc, 'exc_info', None))
    elif isinstance(exc, werkzeug.exceptions.HTTPException):
        _logger.info(exc)
    elif isinstance(exc, UserError):
        _logger.warning(exc)
    else:
        _logger.exception('Exception while serving %s %s', httprequest.method, httprequest.path)


def log_request(httprequest: werkzeug.wrappers.Request, status: int, seconds: float) -> None:
    """One line per request through the ``werkzeug`` logger, in the shape of Odoo's
    server: the request line as sent, query string included, then the status and the
    time taken. Whatever must not be logged has no place in a query string."""
    environ = httprequest.environ
    target = environ.get('REQUEST_URI') or environ.get('RAW_URI') or httprequest.full_path.rstrip('?')
    _request_logger.info('%s - - "%s %s %s" %s - %.3f', httprequest.remote_addr, httprequest.method, target,
                         environ.get('SERVER_PROTOCOL', 'HTTP/1.1'), status, seconds)


def route_cors_headers(routing: dict, preflight: bool = False) -> HeaderPairs:
    """The CORS headers of an answer of the route of ``routing`` (of its preflight answer when
    ``preflight``); none for a route without ``cors``."""
    cors = routing.get('cors')
    return cors_headers(cors, tuple(routing['methods'] or ('GET', 'POST')), preflight) if cors else ()


@functools.cache
def cors_headers(origin: str, methods: tuple[str, ...], preflight: bool) -> HeaderPairs:
    """The CORS headers of a route's answer (of its preflight answer when ``preflight``), checked
    once as werkzeug checks the headers it is given."""
    headers = werkzeug.datastructures.Headers([('Access-Control-Allow-Origin', origin),
                                               ('Access-Control-Allow-Methods', ', '.join(methods))])
    if preflight:
        headers.extend([('Access-Control-Max-Age', CORS_MAX_AGE), ('Access-Control-Allow-Headers', CORS_ALLOW_HEADERS)])
    return tuple(headers.to_wsgi_list())


# --- the current request ------------------------------------------------------------------

class HTTPRequest(werkzeug.wrappers.Request):
    """The werkzeug request, read as Odoo 16 reads it: a form body is parsed into ``form``
    before the route runs, and its raw bytes are then gone (``data`` and ``get_data()`` are
    empty, since Odoo's form parsing consumes the stream); any other body stays readable."""

    def read_body(self, limit: int) -> None:
        """Reads the whole body, once for the request's retries: a form into ``form``, any other
        body into the cache of ``get_data``; 413 past ``limit``.

        A streamed body has no length to check up front: werkzeug stops reading it at
        ``max_content_length``, so one byte more than the limit tells it is too large. A body
        of a given length ends there: the server's stream is read to its end without a limit
        of werkzeug's watching over it.
        """
        length = self.content_length
        if (length or 0) > limit:
            raise werkzeug.exceptions.RequestEntityTooLarge()
        if length is None:
            self.max_content_length = limit + 1
        form = self.mimetype in FORM_MIMETYPES
        if (length is None or not form) and len(super().get_data(cache=True)) > limit:
            raise werkzeug.exceptions.RequestEntityTooLarge()
        if form:
            self.form  # noqa: B018 - parsed now, from the stream or the cached body

    def get_data(self, cache: bool = True, as_text: bool = False, parse_form_data: bool = False) -> Any:
        if self.mimetype in FORM_MIMETYPES:
            return '' if as_text else b''
        return super().get_data(cache, as_text, parse_form_data)


class Request:
    """What a route sees as ``request``: the werkzeug request, its params and an Environment.

    Routes may set attributes of their own on it (``request.something = ...``).
    """

    def __init__(self, httprequest: werkzeug.wrappers.Request, registry: Any) -> None:
        self.httprequest = httprequest
        self.registry = registry
        self.params: dict[str, Any] = {}
        self.env: Any = None
        self._http_params: dict[str, Any] | None = None

    def get_http_params(self) -> dict[str, Any]:
        """Query arguments, form fields and files (first value of each name), read once a request."""
        if self._http_params is None:
            req = self.httprequest
            args = req.args if req.query_string else {}
            self._http_params = {**args, **req.form, **req.files}
        return dict(self._http_params)

    def make_response(self, data: Any, headers: Any = None, status: int = 200) -> Response:
        return Response(data, status=status, headers=headers)

    def make_json_response(self, data: Any, headers: Any = None, status: int = 200) -> Response:
        headers = werkzeug.datastructures.Headers(headers)
        headers.setdefault('Content-Type', 'application/json; charset=utf-8')
        return self.make_response(json.dumps(data, ensure_ascii=False), headers.to_wsgi_list(), status)

    def not_found(self, description: str | None = None) -> werkzeug.exceptions.NotFound:
        return werkzeug.exceptions.NotFound(description)


_request_var: contextvars.ContextVar[Request] = contextvars.ContextVar('odoo_request')
request: Request = werkzeug.local.LocalProxy(_request_var)  # type: ignore[assignment]
"""The request being served in this thread; false outside a request."""


# --- the WSGI application -----------------------------------------------------------------

class Application:
    """The WSGI application: routes of the registry's addons and their ``static/`` folders.

    Every request runs in one transaction of ``registry``: committed when the route
    returns, rolled back when it raises (the registry retries a serialization
    failure). A body over ``limit_request_body`` is refused with 413 before anything
    runs; an uncaught exception answers a plain 500 and is logged with its traceback.
    """

    def __init__(self, registry: Any) -> None:
        self.registry = registry
        self._router: werkzeug.routing.Map | None = None
        self._matches: dict[tuple[str, str], tuple[werkzeug.routing.Rule, dict]] = {}

    @property
    def router(self) -> werkzeug.routing.Map:
        if self._router is None:
            self._router = self._build_router()
        return self._router

    def _build_router(self) -> werkzeug.routing.Map:
        router = werkzeug.routing.Map(strict_slashes=False)
        for url, endpoint in generate_routing_rules(self.registry.addons):
            methods = endpoint.routing['methods']
            if methods is not None:
                methods = [*methods, 'OPTIONS'] if 'OPTIONS' not in methods else methods
            router.add(werkzeug.routing.Rule(url, endpoint=endpoint, methods=methods))
        router.add(werkzeug.routing.Rule('/<string:addon>/static/<path:filename>', endpoint='static',
                                         methods=['GET', 'HEAD']))
        return router

    def __call__(self, environ: dict, start_response: Callable) -> Iterable[bytes]:
        started = time.perf_counter()
        with HTTPRequest(environ) as httprequest:  # its uploaded files closed once it is answered
            response, added_headers = static_response(httprequest), ()
            if response is None:
                response, added_headers = self._answer(httprequest)
        log_request(httprequest, response.status_code, time.perf_counter() - started)
        app_iter, status, headers = response.get_wsgi_response(environ)
        # The added headers are the route's own, made once: sent as they stand.
        start_response(status, [*headers, *added_headers])
        return app_iter

    def _answer(self, httprequest: werkzeug.wrappers.Request) -> tuple[werkzeug.wrappers.Response, HeaderPairs]:
        """The route's answer, and the route's CORS headers to add to it, as Odoo 16 adds the headers it
        prepared for the answer; an error answer has none, as on Odoo."""
        try:
            rule, args = self._match(httprequest)
            if rule.endpoint == 'static':
                return self._static(httprequest, self.registry.addons, **args), ()
            routing = rule.endpoint.routing
            if httprequest.method == 'OPTIONS':
                return Response(status=204), route_cors_headers(routing, preflight=True)
            httprequest.read_body(int(config['limit_request_body']))
            if routing.get('csrf', True) and httprequest.method not in SAFE_METHODS:
                raise werkzeug.exceptions.BadRequest('Session expired (invalid CSRF token)')
            return self._serve(httprequest, rule, args), route_cors_headers(routing)
        except Exception as exc:  # noqa: BLE001 - every failure gets an answer
            if hasattr(exc, 'error_response'):
                return exc.error_response, ()
            if isinstance(exc, werkzeug.exceptions.HTTPException):
                return exc.get_response(httprequest.environ), ()
            log_error(exc, httprequest)
            return werkzeug.exceptions.InternalServerError().get_response(httprequest.environ), ()

    def _match(self, httprequest: werkzeug.wrappers.Request) -> tuple[werkzeug.routing.Rule, dict]:
        """The rule and arguments of the request's path and method; a path matched once is not matched
        again (a redirect or an error is raised each time, never kept)."""
        key = (httprequest.environ.get('PATH_INFO', ''), httprequest.method)
        match = self._matches.get(key)
        if match is None:
            match = self.router.bind_to_environ(httprequest.environ).match(return_rule=True)
            if len(self._matches) >= MATCHES_KEPT:
                self._matches.clear()
            self._matches[key] = match
        rule, args = match
        return rule, dict(args)

    def _serve(self, httprequest: werkzeug.wrappers.Request, rule: werkzeug.routing.Rule, args: dict) -> Any:
        """The route's answer, through the ``ir.http`` hooks; an exception is rolled back, logged
        and answered by ``ir.http._handle_error``, raised again with that answer as its
        ``error_response``, as on Odoo 16."""
        endpoint = rule.endpoint
        registry = self.registry
        req = Request(httprequest, registry)
        uid = AUTH_UIDS.get(endpoint.routing['auth'])
        if endpoint.routing['auth'] == 'user' and uid is None:
            raise werkzeug.exceptions.Unauthorized()

        def attempt(cr: Any) -> Any:
            for upload in httprequest.files.values():
                upload.stream.seek(0)
            req.env = Environment(cr, uid, {})
            ir_http = registry['ir.http']
            ir_http._pre_dispatch(rule, args)
            # Set after _pre_dispatch, as Odoo 16's dispatcher does.
            req.params = {**req.get_http_params(), **args}
            response = ir_http._dispatch(endpoint)
            ir_http._post_dispatch(response)
            return response

        token = _request_var.set(req)
        try:
            return registry.in_transaction(attempt)
        except Exception as exc:  # noqa: BLE001 - every failure gets an answer
            log_error(exc, httprequest)
            answer = registry['ir.http']._handle_error(exc)
            if isinstance(answer, werkzeug.exceptions.HTTPException):
                answer = answer.get_response(httprequest.environ)
            exc.error_response = answer
            raise
        finally:
            _request_var.reset(token)

    @staticmethod
    def _static(httprequest: werkzeug.wrappers.Request, addons: list[str], addon: str, filename: str) -> Any:
        from .modules.module import get_module_path
        if addon not in addons:
            raise werkzeug.exceptions.NotFound()
        directory = os.path.join(get_module_path(addon), 'static')
        return werkzeug.utils.send_from_directory(directory, filename, httprequest.environ)
