"""Common frame of the outside-party simulators.

Each simulator is a small werkzeug application served over real HTTP on
127.0.0.1 by a threaded server in a daemon thread::

    sim = WeChat(app_id="wx1", app_secret="s1").start()   # port 0: a free port
    sim.url                      # "http://127.0.0.1:PORT"
    sim.stop()

Recording: every request to a party path (not ``/_sim/...``) is kept as a
``Call`` in ``sim.calls`` (oldest first; the last ``CALLS_KEPT_PER_PATH`` of
each path, so a long run keeps a bounded amount): ``method``, ``path``, ``query`` (dict,
in the order sent, first value per key), ``query_string`` (raw), ``uri`` (raw
request target, path and query as sent), ``headers`` (case-insensitive),
``body`` (bytes), ``.text``, ``.json()``, ``time`` (Unix seconds received).
``sim.calls_to(path)`` filters by path.

Scripting: ``sim.script(path, *answers, match=None)`` queues answers for a
path; each request to that path takes the next one, and when the queue is
empty the party's default behaviour answers again. An answer is an
``Answer(status=200, json=None, body=None, content_type=None, delay=0.0,
headers=None)``, or any JSON value as shorthand for ``Answer(json=value)``.
``sim.chaos(rate, delay)`` makes a random share ``rate`` of the party's calls
fail: half answer a plain 500 without doing anything, half do what they ask
and answer only after ``delay`` seconds (a caller's time-out); ``rate`` 0 ends it.

``match`` limits a queue to requests whose query or top-level JSON body
fields equal the given values (compared as text), e.g.
``match={"uuid": "ab12..."}`` or ``match={"ticket": "T2"}``.
``sim.fail(path, status=500, times=1, match=None)`` queues plain-text error
answers. ``sim.reset()`` clears calls, scripts and the party's state (back to
what the constructor gave).

Control API for ``make run`` and demos, JSON in and out:

* ``GET  /_sim/calls``  -> ``[{"method", "path", "query", "body", "time"}, ...]``
* ``POST /_sim/reset``  -> ``{"ok": true}``
* ``POST /_sim/script`` ``{"path", "answers": [{"status", "json", "body",
  "content_type", "delay"}, ...], "match": {...}}``
* ``POST /_sim/fail``   ``{"path", "status", "times", "match"}``
* party controls, e.g. ``POST /_sim/pay`` on WeChat Pay (see each party).

A refused control request answers 400 ``{"error": "..."}``. Control answers
carry ``Access-Control-Allow-Origin: *`` and ``OPTIONS`` preflights are
answered, so a page of another origin can drive them.

Parties declare their endpoints with ``@route(path, *methods)`` and their
controls with ``@control(name, *methods)``; a handler takes the ``Call`` and
returns an ``Answer`` or a JSON value.
"""

from __future__ import annotations

import json
import logging
import random
import threading
import time
from collections import deque
from http import HTTPStatus
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any, Self, TypeVar

from werkzeug.datastructures import Headers
from werkzeug.exceptions import HTTPException, MethodNotAllowed, NotFound
from werkzeug.serving import BaseWSGIServer, WSGIRequestHandler, make_server
from werkzeug.wrappers import Request, Response

_logger = logging.getLogger(__name__)

CONTROL_PREFIX = "/_sim/"
CONTROL_PREFLIGHT = {
    "Access-Control-Allow-Methods": "GET, POST",
    "Access-Control-Allow-Headers": "Content-Type",
    "Access-Control-Max-Age": "600",
}
JSON_TYPE = "application/json"
CALLS_KEPT_PER_PATH = 1000

Handler = Callable[["Simulator", "Call"], Any]
F = TypeVar("F", bound=Callable[..., Any])


@dataclass(frozen=True)
class Answer:
    """One scripted or default answer of a party."""

    status: int = 200
    json: Any = None
    body: bytes | str | None = None
    content_type: str | None = None
    delay: float = 0.0
    headers: Mapping[str, str] | None = None

    def payload(self) -> bytes:
        """The body bytes: ``body`` as given, else ``json`` serialised as UTF-8."""
        if self.body is not None:
            return self.body.encode("utf-8") if isinstance(self.body, str) else self.body
        if self.json is None:
            return b""
        return json.dumps(self.json, ensure_ascii=False).encode("utf-8")

    def media_type(self) -> str:
        """``content_type`` as given, else JSON for ``json`` and UTF-8 text for ``body``."""
        if self.content_type is not None:
            return self.content_type
        return JSON_TYPE if self.body is None else "text/plain; charset=utf-8"

    def to_response(self) -> Response:
        response = Response(self.payload(), status=self.status, headers=dict(self.headers or {}))
        # Set the header verbatim: werkzeug would add a charset to text types.
        response.headers["Content-Type"] = self.media_type()
        return response


def as_answer(value: Any) -> Answer:
    return value if isinstance(value, Answer) else Answer(json=value)


def answer_from_dict(data: Mapping[str, Any]) -> Answer:
    allowed = {"status", "json", "body", "content_type", "delay", "headers"}
    unknown = set(data) - allowed
    if unknown:
        raise ValueError(f"unknown answer keys: {sorted(unknown)}")
    return Answer(**data)


@dataclass
class Call:
    """One request a party received."""

    method: str
    path: str
    query: dict[str, str]
    query_string: str
    uri: str
    headers: Headers
    body: bytes
    time: float

    @classmethod
    def from_request(cls, request: Request) -> Call:
        query_string = request.query_string.decode("latin-1")
        uri = request.environ.get("REQUEST_URI") or request.full_path.rstrip("?")
        return cls(
            method=request.method,
            path=request.path,
            query=dict(request.args.items()),
            query_string=query_string,
            uri=uri,
            headers=Headers(list(request.headers.items())),
            body=request.get_data(),
            time=time.time(),
        )

    @property
    def text(self) -> str:
        return self.body.decode("utf-8")

    def json(self) -> Any:
        return json.loads(self.body)

    def body_fields(self) -> dict[str, Any]:
        """Top-level fields of a JSON object body; empty for anything else."""
        try:
            data = self.json()
        except ValueError:
            return {}
        return data if isinstance(data, dict) else {}

    def value(self, name: str) -> Any:
        """A field of the query, else of the JSON body (None when absent)."""
        if name in self.query:
            return self.query[name]
        return self.body_fields().get(name)

    def summary(self) -> dict[str, Any]:
        return {
            "method": self.method,
            "path": self.path,
            "query": self.query,
            "body": self.body.decode("utf-8", "replace"),
            "time": self.time,
        }


@dataclass
class _Script:
    path: str
    match: dict[str, str] | None
    answers: deque[Answer] = field(default_factory=deque)

    def applies_to(self, call: Call) -> bool:
        if call.path != self.path or not self.answers:
            return False
        return all(_as_text(call.value(k)) == v for k, v in (self.match or {}).items())


def _as_text(value: Any) -> str | None:
    if value is None or isinstance(value, str):
        return value
    return json.dumps(value)


def _status_text(status: int) -> str:
    try:
        return f"{status} {HTTPStatus(status).phrase}"
    except ValueError:
        return str(status)


def route(path: str, *methods: str) -> Callable[[F], F]:
    """Declare a party endpoint (default method POST)."""

    def mark(func: F) -> F:
        func._sim_route = (path, methods or ("POST",))  # type: ignore[attr-defined]
        return func

    return mark


def control(name: str, *methods: str) -> Callable[[F], F]:
    """Declare a control endpoint ``/_sim/<name>`` (default method POST)."""
    return route(CONTROL_PREFIX + name, *methods)


class _QuietHandler(WSGIRequestHandler):
    """Logs method, path and status only: queries carry secrets."""

    def log_request(self, code: int | str = "-", size: int | str = "-") -> None:
        path = self.path.split("?", 1)[0]
        _logger.debug("%s %s %s", self.command, path, code)

    def log(self, type: str, message: str, *args: Any) -> None:
        _logger.debug(message, *args)


class Simulator:
    """Base of every party: serving, recording, scripting, control API."""

    name = "simulator"

    def __init__(self, host: str = "127.0.0.1", port: int = 0) -> None:
        self.host = host
        self.port = port
        self._calls: dict[str, deque[tuple[int, Call]]] = {}
        self._received = 0
        self._scripts: list[_Script] = []
        self._chaos = (0.0, 0.0, random.Random())
        self._lock = threading.RLock()
        self._server: BaseWSGIServer | None = None
        self._thread: threading.Thread | None = None
        self._routes = self._collect_routes()
        self.reset_state()

    # -- serving ---------------------------------------------------------
    def start(self) -> Self:
        if self._server is None:
            self._server = make_server(
                self.host, self.port, self.wsgi, threaded=True, request_handler=_QuietHandler
            )
            self.port = self._server.server_port
            self._thread = threading.Thread(
                target=self._server.serve_forever, name=f"sim-{self.name}", daemon=True
            )
            self._thread.start()
        return self

    def stop(self) -> None:
        server, thread = self._server, self._thread
        self._server = self._thread = None
        if server is not None:
            server.shutdown()
            server.server_close()
        if thread is not None:
            thread.join(timeout=5)

    @property
    def url(self) -> str:
        if self._server is None:
            raise RuntimeError(f"{self.name} simulator is not started")
        return f"http://{self.host}:{self.port}"

    def __enter__(self) -> Self:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    # -- recording and scripting ----------------------------------------
    @property
    def calls(self) -> list[Call]:
        """The kept calls of every path, oldest first."""
        with self._lock:
            return [call for _n, call in sorted(kept for ring in self._calls.values() for kept in ring)]

    def calls_to(self, path: str) -> list[Call]:
        with self._lock:
            return [call for _n, call in self._calls.get(path, ())]

    def _record(self, call: Call) -> None:
        with self._lock:
            self._received += 1
            ring = self._calls.setdefault(call.path, deque(maxlen=CALLS_KEPT_PER_PATH))
            ring.append((self._received, call))

    def script(self, path: str, *answers: Any, match: Mapping[str, Any] | None = None) -> None:
        wanted = {k: _as_text(v) or "" for k, v in match.items()} if match else None
        with self._lock:
            for script in self._scripts:
                if script.path == path and script.match == wanted:
                    break
            else:
                script = _Script(path, wanted)
                self._scripts.append(script)
            script.answers.extend(as_answer(a) for a in answers)

    def fail(
        self, path: str, status: int = 500, times: int = 1, match: Mapping[str, Any] | None = None
    ) -> None:
        answer = Answer(status=status, body=_status_text(status), content_type="text/plain")
        self.script(path, *[answer] * times, match=match)

    def chaos(self, rate: float, delay: float = 0.0, seed: int | None = None) -> None:
        with self._lock:
            self._chaos = (rate, delay, random.Random(seed))

    def reset(self) -> None:
        with self._lock:
            self._calls.clear()
            self._scripts.clear()
            self._chaos = (0.0, 0.0, random.Random())
            self.reset_state()

    def reset_state(self) -> None:
        """Set the party's state to what the constructor gave (override)."""

    def finish(self, answer: Answer) -> Answer:
        """Last touch on every party answer, scripted or default (override)."""
        return answer

    def _next_scripted(self, call: Call) -> Answer | None:
        with self._lock:
            for script in self._scripts:
                if script.applies_to(call):
                    return script.answers.popleft()
        return None

    # -- dispatch --------------------------------------------------------
    def _collect_routes(self) -> dict[str, tuple[tuple[str, ...], Handler]]:
        routes: dict[str, tuple[tuple[str, ...], Handler]] = {}
        for klass in reversed(type(self).__mro__):
            for func in vars(klass).values():
                marked = getattr(func, "_sim_route", None)
                if marked:
                    path, methods = marked
                    routes[path] = (methods, func)
        return routes

    def wsgi(self, environ: dict[str, Any], start_response: Callable[..., Any]) -> Any:
        request = Request(environ)
        try:
            response = self._dispatch(request)
        except HTTPException as exc:
            response = exc.get_response(environ)
        except Exception:
            _logger.exception("%s simulator failed on %s", self.name, request.path)
            response = Response("Internal Server Error", status=500, content_type="text/plain")
        return response(environ, start_response)

    def _dispatch(self, request: Request) -> Response:
        call = Call.from_request(request)
        if call.path.startswith(CONTROL_PREFIX):
            return self._run_control(call)
        self._record(call)
        with self._lock:
            rate, delay, draw = self._chaos
            fault = draw.choice(("error", "late")) if rate and draw.random() < rate else None
        if fault == "error":
            return Answer(status=500, body=_status_text(500), content_type="text/plain").to_response()
        answer = self.finish(self._next_scripted(call) or self._run_default(call))
        if answer.delay or fault == "late":
            time.sleep(delay if fault == "late" else answer.delay)
        return answer.to_response()

    def _handler(self, call: Call) -> Handler:
        entry = self._routes.get(call.path)
        if entry is None:
            raise NotFound()
        methods, handler = entry
        if call.method not in methods:
            raise MethodNotAllowed(valid_methods=list(methods))
        return handler

    def _run_default(self, call: Call) -> Answer:
        return as_answer(self._handler(call)(self, call))

    def _run_control(self, call: Call) -> Response:
        # Open to pages of any origin: the demo page drives the controls.
        if call.method == "OPTIONS":
            response = Response(status=204)
            response.headers.update(CONTROL_PREFLIGHT)
        else:
            response = self._control_answer(call).to_response()
        response.headers["Access-Control-Allow-Origin"] = "*"
        return response

    def _control_answer(self, call: Call) -> Answer:
        handler = self._handler(call)
        try:
            result = handler(self, call)
        except (KeyError, ValueError, TypeError) as exc:
            return Answer(status=400, json={"error": str(exc)})
        return as_answer({"ok": True} if result is None else result)

    # -- control API -----------------------------------------------------
    @control("calls", "GET")
    def _control_calls(self, call: Call) -> list[dict[str, Any]]:
        with self._lock:
            return [c.summary() for c in self.calls]

    @control("reset")
    def _control_reset(self, call: Call) -> None:
        self.reset()

    @control("script")
    def _control_script(self, call: Call) -> None:
        data = call.json()
        answers = [answer_from_dict(a) for a in data["answers"]]
        self.script(data["path"], *answers, match=data.get("match"))

    @control("fail")
    def _control_fail(self, call: Call) -> None:
        data = call.json()
        self.fail(
            data["path"], int(data.get("status", 500)), int(data.get("times", 1)), data.get("match")
        )


def wait_until(condition: Callable[[], Any], timeout: float = 5.0, interval: float = 0.01) -> Any:
    """Poll ``condition`` until it gives a true value; TimeoutError after ``timeout``."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError("condition not met in time")
        time.sleep(interval)
