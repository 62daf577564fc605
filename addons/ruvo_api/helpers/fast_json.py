"""``loads``: JSON text to Python values in C (orjson), as the standard library gives them.

What orjson refuses (``NaN``, ``Infinity``, lone surrogates) goes to the standard library,
which parses it or raises its own error. One difference stays: an integer beyond 64 bits
comes back as a float; the agent's numbers are of .NET's integer types, within 64 bits.
"""
import json

import orjson


def loads(text):
    """The value of the JSON document ``text``."""
    try:
        return orjson.loads(text)
    except orjson.JSONDecodeError:
        return json.loads(text)
