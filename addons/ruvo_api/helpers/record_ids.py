"""Record ids that clients send, kept within the range of ids before they reach a search."""

# Ids are PostgreSQL integers; SQLite refuses to bind a number past 64 bits.
LARGEST_ID = 2 ** 31 - 1


def searchable_id(number):
    """``number`` when a record can have it as its id, else 0, which no record has."""
    return number if 0 < number <= LARGEST_ID else 0
