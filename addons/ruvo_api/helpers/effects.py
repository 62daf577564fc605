"""Effects outside the database, recorded before and after they happen: the outbox.

An agent placing, a pickup notice or a WeChat Pay close cannot be rolled back with
the request's transaction. So every such call is a ``ruvo.outside.call`` record
before it is a request, as an e-mail is a ``mail.mail``: claimed ("sending") and
committed before it is sent, its answer and what that answer means recorded and
committed after. Whatever fails afterwards, the record outlives the call, and a
record that says it was sent is never sent again by accident.

A kind of call is one ``CallKind`` subclass, registered with ``@call_kind``: how it
is sent and what its answer means (``send``), what follows (``done``, ``release``,
``refused``; an outcome that stays unknown is left to staff as it is), and how an unknown outcome is settled (``settle``; sending it
again when the partner cannot have done it twice, at once, ``resend_unknown``, or once ``settle``
still cannot tell a while later, ``resend_after``).
"""
import json
import logging
from collections import namedtuple
from datetime import timedelta

from odoo import fields

_logger = logging.getLogger(__name__)

SCHEDULER_JOB = 'ruvo_api.ir_cron_process_outside_calls'
UNIQUE_VIOLATION = '23505'
# SQL states of a statement that lost to a concurrent transaction: serialization failure, deadlock.
LOST_SQLSTATES = ('40001', '40P01')

# What an answer says: the partner did it; did not (safe to send again); may have; will not.
DONE, RETRY, UNKNOWN, REFUSED = 'done', 'retry', 'unknown', 'refused'
Outcome = namedtuple('Outcome', 'state answer')

KINDS = {}


class CallKind:
    """One kind of outside call (see the module's text); subclasses override what differs."""

    name = label = None
    # attempts before a call the partner keeps refusing to do is left to staff
    attempts = 3
    # an unknown outcome may be sent again: the partner cannot have done it twice
    resend_unknown = False
    # minutes after the last attempt during which ``settle`` is asked about an unknown outcome
    settle_minutes = 0
    # seconds after an attempt that ``settle`` still cannot tell about when the call is sent again
    # (within ``attempts``); None: it is only asked about
    resend_after = None

    def claim(self, call):
        """Whether the call is still wanted; may claim what it is about (a line) in the same transaction."""
        return True

    def send(self, call):
        """Makes the call: an ``Outcome``."""
        raise NotImplementedError

    def settle(self, call):
        """Asks the partner what came of a call of unknown outcome: an ``Outcome``, or None while it cannot tell."""
        return None

    def done(self, call, answer):
        """What follows once the partner did it; a next call to send then, or None."""

    def release(self, call):
        """What follows a failed attempt that will be made again."""

    def refused(self, call):
        """What follows once the partner will not do it, or has refused it ``attempts`` times."""


def call_kind(cls):
    KINDS[cls.name] = cls()
    return cls


def commit(env):
    """Makes what the request did so far durable; the request goes on in a new transaction."""
    # the record of an outside effect must outlive the request's transaction (see above)
    env.cr.commit()  # pylint: disable=invalid-commit


def sql_state(error):
    """The SQLSTATE of a database error: psycopg2's (Odoo's), psycopg's, or that of the error SQLAlchemy wraps."""
    for cause in (error, getattr(error, 'orig', None)):
        state = getattr(cause, 'pgcode', None) or getattr(cause, 'sqlstate', None)
        if state:
            return state
    return None


def is_unique_violation(error):
    return sql_state(error) == UNIQUE_VIOLATION or 'UNIQUE constraint failed' in str(error)


def lost_to_concurrent(error):
    """Whether a statement, or the commit after it, failed for a concurrent transaction (PostgreSQL under
    psycopg 2 or 3, SQLite busy)."""
    while error is not None:
        original = getattr(error, 'orig', None) or error
        if sql_state(original) in LOST_SQLSTATES or getattr(original, 'sqlite_errorname', '').startswith('SQLITE_BUSY'):
            return True
        error = error.__cause__
    return False


def each_committed(env, records, work):
    """``work(record)`` for each of ``records``, each committed on its own; a record another runner
    changed at the same moment is left to it (rolled back, skipped), and the rest goes on."""
    for record in records:
        try:
            work(record)
            commit(env)
        except Exception as error:
            if not lost_to_concurrent(error):
                raise
            env.cr.rollback()
            _logger.info('%s skipped: changed by another runner at the same moment', record)


def as_text(answer):
    return answer if isinstance(answer, str) or answer is None else json.dumps(answer, ensure_ascii=False, default=str)


def record_call(env, kind, payload, key=None, **links):
    """A new call of ``kind`` to send (in the current transaction); empty when a call of ``key`` exists already."""
    calls = env['ruvo.outside.call'].sudo()
    values = {'kind': kind, 'payload': json.dumps(payload, ensure_ascii=False), 'key': key, **links}
    if key is None:
        return calls.create(values)
    try:
        with env.cr.savepoint():
            return calls.create(values)
    except Exception as error:
        if not is_unique_violation(error):
            raise
        return calls.browse()


def send_call(call):
    """Claims the call (to send, or to send again), commits, sends it and records what came of it; its state.

    Of two senders, one claims it; the other leaves it as it is.
    """
    if not claim(call):
        return call.state
    kind = KINDS[call.kind]
    if not kind.claim(call):
        call.state = 'cancel'
        commit(call.env)
        return call.state
    attempts = call.attempts + 1
    call.write({'attempts': attempts, 'sent_at': fields.Datetime.now()})
    commit(call.env)
    return record_outcome(call, kind, attempts, kind.send(call), 'sending')


def claim(call):
    """Takes the call from to send, or to send again, to sending; true only for the one transaction that did.

    The claim is the transaction's first statement: on SQLite a transaction that read before it
    writes fails when another one wrote meanwhile, and this one must not.
    """
    call.flush_recordset(['state'])
    call.env.cr.execute(
        f"UPDATE {call._table} SET state = 'sending' WHERE id = %s AND state IN ('outgoing', 'retry') RETURNING id",
        (call.id,))
    claimed = bool(call.env.cr.fetchall())
    call.invalidate_recordset(['state'])
    return claimed


def settle_call(call):
    """Asks the partner about a call of unknown outcome. One it still cannot tell about is sent again
    ``resend_after`` seconds after the attempt while attempts are left, and left to staff past
    ``settle_minutes`` after the last."""
    kind, attempts, sent_at, answer = KINDS[call.kind], call.attempts, call.sent_at, call.answer
    outcome = kind.settle(call)
    if outcome is None:
        now = fields.Datetime.now()
        if kind.resend_after is not None and attempts < kind.attempts:
            again = sent_at + timedelta(seconds=kind.resend_after)
            if again <= now:
                return record_outcome(call, kind, attempts, Outcome(RETRY, answer), 'unknown', at_once=True)
            call.env.ref(SCHEDULER_JOB).sudo()._trigger(again)
            return call.state
        if sent_at + timedelta(minutes=kind.settle_minutes) > now:
            return call.state
        outcome = Outcome(UNKNOWN, answer)
    return record_outcome(call, kind, attempts, outcome, 'unknown', settling=True)


def record_outcome(call, kind, attempts, outcome, state, settling=False, at_once=False):
    """Records ``outcome`` of the call in ``state`` and does what follows from it, committed; the new state.

    The state is tested in the statement that changes it, so what follows happens once. That
    statement begins a transaction of its own: what the call read is dropped first (its log entries
    and a new WeChat token are kept when a transaction rolls back), so that a concurrent writer
    cannot make the answer's record fail after the partner acted. A call to send again goes at the
    scheduler's next run, then after 1, 2… minutes, or at once when ``at_once`` (its wait was spent
    asking about it).
    """
    call.env.cr.rollback()
    answer = as_text(outcome.answer)
    if outcome.state == UNKNOWN and kind.resend_unknown:
        outcome = Outcome(RETRY, outcome.answer)
    if outcome.state == RETRY and attempts >= kind.attempts:
        outcome = Outcome(REFUSED, outcome.answer)
    new = {DONE: 'done', RETRY: 'retry', REFUSED: 'refused',
           UNKNOWN: 'exception' if settling or not kind.settle_minutes else 'unknown'}[outcome.state]
    if not change_state(call, 'state', state, new):
        return call.state
    # sent again at the next run, then after 1, 2… minutes; an unknown outcome asked about at once
    next_try = fields.Datetime.now() + timedelta(minutes=attempts - 1 if new == 'retry' and not at_once else 0)
    call.write({'answer': answer, 'next_try': next_try})
    if new in ('retry', 'unknown'):
        call.env.ref(SCHEDULER_JOB).sudo()._trigger(next_try)
    follow = None
    if new == 'done':
        follow = kind.done(call, outcome.answer)
    elif new == 'retry':
        kind.release(call)
    elif new == 'refused':
        kind.refused(call)
    commit(call.env)
    if follow:
        send_call(follow)
    return new


def change_state(record, field, old, new):
    """Sets ``field`` of ``record`` from ``old`` to ``new``; true only for the one transaction that changed it.

    The value is tested in the same statement that changes it, so two requests
    (a notification and the front-end's call, two deliveries of one notification,
    two polls) never both act on the same change.
    """
    record.flush_recordset([field])
    record.env.cr.execute(
        f'UPDATE {record._table} SET {field} = %s WHERE id = %s AND {field} = %s RETURNING id',
        (new, record.id, old),
    )
    changed = bool(record.env.cr.fetchall())
    record.invalidate_recordset([field])
    return changed


def change_states(records, field, old, new, values):
    """Sets ``field`` from ``old`` to ``new`` on each of ``records`` still ``old`` whose id ``values``
    holds, with that record's own values (``values[id]``, the same fields for every record), all in
    one statement; the records it changed.

    As with ``change_state``, of two requests only one changes each record.
    """
    if not values:
        return records.browse()
    names = list(next(iter(values.values())))
    columns = [records._fields[name] for name in names]
    rows = []
    for record_id, own in values.items():
        # each value as a write stores it (a Char's as text)
        rows += [record_id, *(column.convert_to_cache(own[column.name], records) for column in columns)]
    records.flush_recordset([field, *names])
    table = records._table
    placeholders = ', '.join(['(%s' + ', %s' * len(names) + ')'] * len(values))
    assignments = ''.join(f', {name} = changed.column{place}' for place, name in enumerate(names, start=2))
    records.env.cr.execute(
        f'UPDATE {table} SET {field} = %s{assignments} FROM (VALUES {placeholders}) AS changed '
        f'WHERE {table}.id = changed.column1 AND {table}.{field} = %s RETURNING {table}.id',
        (new, *rows, old),
    )
    changed = {record_id for (record_id,) in records.env.cr.fetchall()}
    records.invalidate_recordset([field, *names])
    return records.filtered(lambda record: record.id in changed)
