"""Order and refund references double as WeChat Pay merchant numbers: unique for the merchant id,
whichever database made them."""
import re

from odoo import _
from odoo.exceptions import ValidationError

from .local_time import LOCAL_TIME
from .settings import setting

MERCHANT_NUMBER = re.compile(r'[A-Za-z0-9]{6,32}')
PREFIX = re.compile(r'[A-Za-z0-9]{0,8}')


def check_merchant_numbers(records):
    """Raises unless every record's name is 6 to 32 letters or digits."""
    faults = [record.name or '' for record in records if not MERCHANT_NUMBER.fullmatch(record.name or '')]
    if faults:
        raise ValidationError(_('References must be 6 to 32 letters or digits: %s') % ', '.join(faults))


def merchant_number(env, code):
    """The next reference of the sequence ``code``: the database's ``order_prefix``, then the
    sequence's own prefix with the Shanghai date, then the number."""
    prefix = setting('order_prefix')
    if not PREFIX.fullmatch(prefix):
        raise ValidationError(_('order_prefix must be at most 8 letters or digits: %s') % prefix)
    return prefix + env['ir.sequence'].with_context(tz=LOCAL_TIME.zone).next_by_code(code)
