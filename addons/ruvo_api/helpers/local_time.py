"""The service's local time, Asia/Shanghai: stored times are naive UTC, staff count in local days."""
import datetime

import pytz

from odoo import fields

LOCAL_TIME = pytz.timezone('Asia/Shanghai')


def local_today():
    return to_local(fields.Datetime.now()).date()


def to_local(stored):
    """A stored (naive UTC) time as a naive local time."""
    return pytz.utc.localize(stored).astimezone(LOCAL_TIME).replace(tzinfo=None)


def day_start(day):
    """The stored (naive UTC) time at which the local ``day`` begins."""
    return LOCAL_TIME.localize(datetime.datetime.combine(day, datetime.time.min)).astimezone(pytz.utc) \
        .replace(tzinfo=None)


def local_day_sql(column, cr):
    """SQL for the local day of the stored time ``column``, in the SQL of ``cr``'s database."""
    # Odoo's cursors are PostgreSQL's; the stand-in's may be on SQLite, which knows no time zones.
    if getattr(cr, 'dialect', 'postgresql') == 'sqlite':
        # Asia/Shanghai has kept one offset all year since 1991
        offset = LOCAL_TIME.utcoffset(datetime.datetime(2000, 1, 1))
        return f"date({column}, '{offset.total_seconds():+.0f} seconds')"
    return f"CAST({column} AT TIME ZONE 'UTC' AT TIME ZONE '{LOCAL_TIME.zone}' AS DATE)"


def period_domain(field, first_day=None, last_day=None):
    """Records whose ``field`` falls on the local days from ``first_day`` to ``last_day``, both whole."""
    domain = []
    if first_day:
        domain.append((field, '>=', day_start(first_day)))
    if last_day:
        domain.append((field, '<', day_start(last_day + datetime.timedelta(days=1))))
    return domain
