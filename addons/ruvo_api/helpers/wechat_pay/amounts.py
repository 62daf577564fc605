"""Amounts as WeChat Pay counts them: whole fen."""
import re
from decimal import Decimal

YUAN_TEXT = re.compile(r'[0-9]+(\.[0-9]{1,2})?')  # ASCII digits only: \d takes any script's


def fen(yuan):
    return int(round(yuan * 100))


def refund_fen(amount):
    """Whole fen of a yuan text such as "12.5", or None when it is no positive amount."""
    if not isinstance(amount, str) or not YUAN_TEXT.fullmatch(amount):
        return None
    refund = int(Decimal(amount) * 100)
    return refund or None
