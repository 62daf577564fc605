"""The server's databases, as Odoo's ``odoo.service.db`` offers them (the part addons call)."""
from __future__ import annotations

import os

import sqlalchemy as sa
from sqlalchemy.engine import make_url

from ..modules.registry import _database_url
from ..tools import config


def exp_db_exist(db_name: str | None) -> bool:
    """Whether the database ``db_name`` (the configured one when empty) exists and answers.

    Unlike opening a registry, asking never creates it: a SQLite file must already be there.
    """
    url = make_url(_database_url(config['db_url'], db_name, config['db_name']))
    if url.get_backend_name() == 'sqlite':
        return bool(url.database) and os.path.isfile(url.database)
    engine = sa.create_engine(url, connect_args={'connect_timeout': 10})
    try:
        with engine.connect():
            return True
    except sa.exc.SQLAlchemyError:
        return False
    finally:
        engine.dispose()
