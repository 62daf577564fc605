"""The secrets the API log masks wherever they appear: the configured ones, the applications'
secrets and the agent token as stored, and the request's user token."""
from odoo import http

from .settings import secret_values

SECRETS_DATA = 'ruvo_api.api_log.secrets'
# App secrets and the agent token in one round trip (tables of api.config and ir.config_parameter).
STORED_SECRETS_SQL = (
    "SELECT secret FROM api_config WHERE secret IS NOT NULL AND secret != '' "
    "UNION ALL SELECT value FROM ir_config_parameter WHERE key = 'token'"
)


def stored_secrets(env):
    """Configured secrets, app secrets and the agent token, read once per transaction.

    Kept in the transaction's ``precommit.data`` (emptied by a commit or a rollback);
    a change of the records they come from forgets them (``forget_stored_secrets``).
    """
    data = env.cr.precommit.data
    if SECRETS_DATA not in data:
        env['api.config'].flush_model(['secret'])
        env['ir.config_parameter'].flush_model(['key', 'value'])
        env.cr.execute(STORED_SECRETS_SQL)
        data[SECRETS_DATA] = [*secret_values(), *(value for (value,) in env.cr.fetchall())]
    return data[SECRETS_DATA]


def forget_stored_secrets(env):
    env.cr.precommit.data.pop(SECRETS_DATA, None)


def known_secrets(env):
    """The stored secrets and the request's user token, longest first."""
    found = [*stored_secrets(env), http.request.params.get('token') if http.request else None]
    return sorted({secret for secret in found if secret and isinstance(secret, str)}, key=len, reverse=True)
