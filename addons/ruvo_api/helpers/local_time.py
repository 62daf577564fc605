"""The service's local time, Asia/Shanghai: stored times are naive UTC, customers read and staff count
in local time.

Asia/Shanghai has kept one offset all year since 1991, so a stored time becomes local by adding it:
cheaper than a time-zone conversion in a list of a thousand orders, and the same answer.
"""
import datetime

import pytz

from odoo import fields

LOCAL_TIME = pytz.timezone('Asia/Shanghai')
LOCAL_OFFSET = LOCAL_TIME.utcoffset(datetime.datetime(2000, 1, 1))
LOCAL_ZONE = datetime.timezone(LOCAL_OFFSET)


def local_now():
    """The time in Shanghai now, aware."""
    return datetime.datetime.now(LOCAL_ZONE)


def local_today():
    return to_local(fields.Datetime.now()).date()


def to_local(stored):
    """A stored (naive UTC) time as a naive local time."""
    return stored + LOCAL_OFFSET


def local_text(stored):
    """A stored time as the local "YYYY-MM-DD HH:MM:SS" a customer reads."""
    return (stored + LOCAL_OFFSET).isoformat(' ', 'seconds')


def local_aware(stored):
    """A stored time as an aware local time (its ISO text ends in "+08:00")."""
    return (stored + LOCAL_OFFSET).replace(tzinfo=LOCAL_ZONE)


def day_start(day):
    """The stored (naive UTC) time at which the local ``day`` begins."""
    return datetime.datetime.combine(day, datetime.time.min) - LOCAL_OFFSET


def local_day_sql(column, cr):
    """SQL for the local day of the stored time ``column``, in the SQL of ``cr``'s database."""
    # Odoo's cursors are PostgreSQL's; the stand-in's may be on SQLite, which knows no time zones.
    if getattr(cr, 'dialect', 'postgresql') == 'sqlite':
        return f"date({column}, '{LOCAL_OFFSET.total_seconds():+.0f} seconds')"
    return f"CAST({column} AT TIME ZONE 'UTC' AT TIME ZONE '{LOCAL_TIME.zone}' AS DATE)"


def period_domain(field, first_day=None, last_day=None):
    """Records whose ``field`` falls on the local days from ``first_day`` to ``last_day``, both whole."""
    domain = []
    if first_day:
        domain.append((field, '>=', day_start(first_day)))
    if last_day:
        domain.append((field, '<', day_start(last_day + datetime.timedelta(days=1))))
    return domain
