"""``fetching``: one transaction at a time, across workers and servers, fetches a value that
the outside world hands out (the agent's token, WeChat's access token and jsapi ticket) and
stores it in configuration parameters; the others wait, then read what it stored.

PostgreSQL: a transaction of its own holds an advisory lock; the parameters are read and
stored in a second transaction that begins once the lock is granted, so that its snapshot
(REPEATABLE READ takes one at a transaction's first statement) holds what the previous
holder committed, and that commits before the lock is let go. The request's own
transaction never writes these parameters, so no conflict over them can end it.
SQLite takes one writer at a time: the request's transaction takes the database's write
lock, and then reads what was last committed (a snapshot older than that fails as busy,
and the request is run again).
"""
import contextlib
import zlib

from odoo import SUPERUSER_ID, api

LOCK_NAMESPACE = 'ruvo_api.fetch.'


def lock_key(name):
    return zlib.crc32((LOCK_NAMESPACE + name).encode('utf-8'))


@contextlib.contextmanager
def fetching(env, name):
    """A superuser environment in which to read (``stored_param``) and store the parameters of
    ``name`` while no other transaction does; what it stores is committed when the block ends."""
    if getattr(env.cr, 'dialect', 'postgresql') == 'sqlite':
        env.cr.execute('UPDATE ir_config_parameter SET value = value WHERE key = %s', [name])
        yield api.Environment(env.cr, SUPERUSER_ID, {})
        return
    with env.registry.cursor() as lock_cr:
        lock_cr.execute('SELECT pg_advisory_xact_lock(%s)', [lock_key(name)])
        with env.registry.cursor() as cr:
            yield api.Environment(cr, SUPERUSER_ID, {})


def stored_param(env, key):
    """The text stored under ``key`` as the transaction sees it (past any cache), or None."""
    env.cr.execute('SELECT value FROM ir_config_parameter WHERE key = %s', [key])
    row = env.cr.fetchone()
    return row[0] if row else None
