"""Effects outside the database, recorded before and after they happen.

An agent placing, a pickup notice or a WeChat Pay refund cannot be rolled back
with the request's transaction. So the transaction is committed right before
such an effect (the record says the effect is under way) and right after it
(the record says what came of it): whatever fails afterwards, the record
outlives the effect, and a record that says it was sent is never sent again.
"""


def commit(env):
    """Makes what the request did so far durable; the request goes on in a new transaction."""
    # the record of an outside effect must outlive the request's transaction (see above)
    env.cr.commit()  # pylint: disable=invalid-commit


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
