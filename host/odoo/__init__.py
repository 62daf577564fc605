"""A small stand-in for a subset of Odoo 16: web layer, ORM over SQLite or PostgreSQL, configuration.

Like Odoo, the process runs in UTC: naive datetimes (``datetime.now()``, stored
``Datetime`` values) are UTC.
"""
import os
import time

os.environ['TZ'] = 'UTC'
time.tzset()

SUPERUSER_ID = 1


def _(source: str, *args: object, **kwargs: object) -> str:
    """Translation of ``source``; the stand-in has one language, so the text itself (formatted)."""
    return source % (args or kwargs) if args or kwargs else source


from . import exceptions, api, fields, models, sql, tools  # noqa: E402 - after the time zone is set
from .fields import Command  # noqa: E402


def registry(database_name: str | None = None):  # noqa: ANN201 - a Registry
    """The registry of the configured database (``odoo.tools.config['db_url']``)."""
    from .modules.registry import Registry
    return Registry.for_database(database_name)
