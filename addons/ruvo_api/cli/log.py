"""The last entries of the API log, for the staff."""
import sys

from ..helpers.local_time import to_local
from .output import say


def log_entries(env, limit=20, title=None, role=None):
    """The last ``limit`` API log entries, newest first, filtered by title or role (substring)."""
    domain = []
    if title:
        domain.append(('title', 'ilike', title))
    if role:
        domain.append(('role', 'ilike', role))
    return env['api.log'].search(domain, order='time desc, id desc', limit=limit)


def show_log(env, out=sys.stdout, **filters):
    for entry in log_entries(env, **filters):
        say(f'{to_local(entry.time):%Y-%m-%d %H:%M:%S}  [{entry.role}] {entry.title}: {entry.text or ""}', out=out)
