"""Counters that no rollback takes back, on SQLite.

PostgreSQL's sequences are outside transactions: a number once taken is never handed
out again, even when the transaction that took it rolls back. SQLite has no such
thing, and a counter row in the main database would share the fate of the
transaction, and wait for its write lock. So the counters live in a companion
database file beside the main one (``<file>-counters``), and every change to them
commits at once in a short transaction of its own.
"""
from __future__ import annotations

import sqlalchemy as sa

from . import sql

TABLE = sa.Table(
    'counter', sa.MetaData(),
    sa.Column('name', sa.String, primary_key=True),
    sa.Column('number_next', sa.Integer, nullable=False),
    sa.Column('number_increment', sa.Integer, nullable=False),
)


class SqliteCounters:
    """Named counters beside the SQLite database at ``database_path`` (in memory beside an
    in-memory database)."""

    def __init__(self, database_path: str | None) -> None:
        in_memory = database_path in (None, '', ':memory:')
        self.engine = sql.make_engine('sqlite://' if in_memory else f'sqlite:///{database_path}-counters')
        TABLE.metadata.create_all(self.engine)

    def reset(self, name: str, number_next: int, number_increment: int) -> None:
        """Makes ``number_next`` the next number of ``name``, counting by ``number_increment``."""
        with self.engine.begin() as conn:
            conn.execute(sa.delete(TABLE).where(TABLE.c.name == name))
            conn.execute(sa.insert(TABLE).values(name=name, number_next=number_next,
                                                 number_increment=number_increment))

    def take(self, name: str) -> int | None:
        """The next number of ``name``, taken for good; None when there is no such counter."""
        bump = sa.update(TABLE).where(TABLE.c.name == name).values(
            number_next=TABLE.c.number_next + TABLE.c.number_increment,
        ).returning(TABLE.c.number_next - TABLE.c.number_increment)
        with self.engine.begin() as conn:
            return conn.execute(bump).scalar()

    def peek(self, name: str) -> int | None:
        """The number ``take`` would give next; None when there is no such counter."""
        with self.engine.connect() as conn:
            return conn.execute(sa.select(TABLE.c.number_next).where(TABLE.c.name == name)).scalar()

    def close(self) -> None:
        self.engine.dispose()
