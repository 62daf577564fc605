"""Order and refund references double as WeChat Pay merchant numbers."""
import re

from odoo import _
from odoo.exceptions import ValidationError

MERCHANT_NUMBER = re.compile(r'[A-Za-z0-9]{6,32}')


def check_merchant_numbers(records):
    """Raises unless every record's name is 6 to 32 letters or digits."""
    faults = [record.name or '' for record in records if not MERCHANT_NUMBER.fullmatch(record.name or '')]
    if faults:
        raise ValidationError(_('References must be 6 to 32 letters or digits: %s') % ', '.join(faults))
