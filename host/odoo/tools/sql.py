"""SQL helpers for addons that manage part of their schema themselves (a model's ``init()``)."""
from __future__ import annotations

from typing import Any

from ..sql import check_identifier


def drop_view_if_exists(cr: Any, viewname: str) -> None:
    """Drops the view ``viewname`` if there is one (on PostgreSQL with what depends on it)."""
    cascade = ' CASCADE' if cr.dialect == 'postgresql' else ''
    cr.execute(f'DROP VIEW IF EXISTS {check_identifier(viewname)}{cascade}')
