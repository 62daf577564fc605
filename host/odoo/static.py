"""Static directories served under URL prefixes, from the ``static_paths`` setting.

``static_paths = /demo/=/srv/demo,/docs/=/srv/docs`` (comma-separated
``prefix=directory``) serves the files of each directory under its prefix, for
GET and HEAD. Entries are tried in order and a path that names no file in one
entry's directory falls through to the next one, as werkzeug's
``SharedDataMiddleware`` does, so a later entry can supply the defaults of an
earlier one. A directory answers its ``index.html``; the prefix without its
trailing slash redirects to it. Names are joined with werkzeug's ``safe_join``:
``..``, absolute names and anything outside the directory are never served.
"""
from __future__ import annotations

import os

import werkzeug.security
import werkzeug.utils
import werkzeug.wrappers

from .tools import config

INDEX = 'index.html'
METHODS = ('GET', 'HEAD')


def static_paths() -> list[tuple[str, str]]:
    """The configured ``(prefix, directory)`` pairs; prefixes start and end with '/'."""
    pairs = []
    for entry in str(config.get('static_paths') or '').split(','):
        prefix, sep, directory = entry.partition('=')
        prefix, directory = prefix.strip(), directory.strip()
        if not sep or not prefix or not directory:
            continue
        prefix = '/' + prefix.strip('/') + '/' if prefix.strip('/') else '/'
        pairs.append((prefix, os.path.abspath(os.path.expanduser(directory))))
    return pairs


def static_response(httprequest: werkzeug.wrappers.Request) -> werkzeug.wrappers.Response | None:
    """The file that the request names under a static prefix, else None (the routes answer)."""
    if httprequest.method not in METHODS:
        return None
    path = httprequest.path
    for prefix, directory in static_paths():
        if path + '/' == prefix:
            return werkzeug.utils.redirect(prefix + _query(httprequest), code=301)
        if not path.startswith(prefix):
            continue
        name = path[len(prefix):]
        if not name or name.endswith('/'):
            name += INDEX
        filename = werkzeug.security.safe_join(directory, name)
        if filename is not None and os.path.isfile(filename):
            return werkzeug.utils.send_file(filename, httprequest.environ, max_age=0)
    return None


def _query(httprequest: werkzeug.wrappers.Request) -> str:
    query = httprequest.query_string.decode('latin-1')
    return '?' + query if query else ''
