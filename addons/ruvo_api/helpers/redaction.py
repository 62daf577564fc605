"""Secrets that travel in query strings never reach a server log line; phone numbers reach the API log
only as their last 4 digits.

WeChat's app secret, the map key, access tokens and the one-time sign-in
``code`` are sent as query parameters. A failed outside call names its whole URL
in its message, the host logs the traceback of a request that ends in an error
and every request line with its query string, and urllib3 logs each request
line at DEBUG: ``SecretQueryFilter`` masks those parameters in every record of
the loggers it is attached to.
"""
import logging
import re

MASK = '***'
# Query parameters such as ``key=...``, ``secret=...`` or ``access_token=...`` inside a text.
SECRET_QUERY = re.compile(r'([?&](?:[^=&\s]*(?:token|secret|key|sign)[^=&\s]*|code)=)[^&\s\'"]*', re.IGNORECASE)
# A mainland mobile number standing alone in a text (a JSON value, the agent's JSON inside JSON).
MOBILE_NUMBER = re.compile(r'(?<![0-9])1[3-9][0-9]{5}([0-9]{4})(?![0-9])')
# The host's errors, its request lines (the ``werkzeug`` logger, query string included)
# and the HTTP client's request lines.
REDACTED_LOGGERS = ('odoo.http', 'werkzeug', 'urllib3.connectionpool')


def masked_phone(phone):
    """``phone`` as its last 4 digits."""
    return MASK + phone[-4:]


def mask_mobile_numbers(text):
    return MOBILE_NUMBER.sub(lambda match: MASK + match.group(1), text)


def mask_secret_queries(text):
    if '=' not in text:  # a query parameter needs one
        return text
    return SECRET_QUERY.sub(lambda match: match.group(1) + MASK, text)


class SecretQueryFilter(logging.Filter):
    """Masks secret query parameters in a record's message and traceback."""

    formatter = logging.Formatter()

    def filter(self, record):
        record.msg, record.args = mask_secret_queries(record.getMessage()), ()
        if record.exc_info and not record.exc_text:
            record.exc_text = self.formatter.formatException(record.exc_info)
        if record.exc_text:
            record.exc_text = mask_secret_queries(record.exc_text)
        return True


def redact_server_logs():
    for name in REDACTED_LOGGERS:
        logger = logging.getLogger(name)
        if not any(isinstance(existing, SecretQueryFilter) for existing in logger.filters):
            logger.addFilter(SecretQueryFilter())
