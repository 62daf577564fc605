"""Effects outside the database, recorded before and after they happen.

An agent placing, a pickup notice or a WeChat Pay refund cannot be rolled back
with the request's transaction. So the transaction is committed right before
such an effect (the record says the effect is under way) and right after it
(the record says what came of it): whatever fails afterwards, the record
outlives the effect, and a record that says it was sent is never sent again.
"""


def commit(env):
    """Makes what the request did so far durable; the request goes on in a new transaction."""
    env.cr.commit()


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
