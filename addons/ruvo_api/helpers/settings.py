"""Deployment settings of the addon, read from the server configuration.

Every value comes from ``odoo.tools.config``, that is the ``[options]`` section of the
server's configuration file, as on Odoo 16, and is read when it is used. Secrets have
no default here: a deployment that needs one configures it.
"""
from odoo.tools import config

REQUIRED = object()


def _text(value):
    return str(value)


def _flag(value):
    if isinstance(value, str):
        return value.strip().lower() in ('1', 'true', 'yes', 'on')
    return bool(value)


# key: (type, default); REQUIRED keys fail loudly when they are read unset.
SETTINGS = {
    'wechat_api_url': (_text, REQUIRED),
    'wechat_pay_url': (_text, REQUIRED),
    'map_api_url': (_text, REQUIRED),
    'map_key': (_text, REQUIRED),
    'agent_url': (_text, REQUIRED),
    'auto_order_url': (_text, REQUIRED),
    'menu_image_url': (_text, ''),
    'front_page_url': (_text, REQUIRED),
    'pick_template_id': (_text, REQUIRED),
    'apiv3_key': (_text, REQUIRED),
    'merchant_id': (_text, REQUIRED),
    'merchant_serial_no': (_text, REQUIRED),
    'merchant_private_key_file': (_text, REQUIRED),
    'wechat_pay_public_key_file': (_text, ''),
    'wechat_pay_public_key_id': (_text, ''),
    'wechat_pay_certificates_refetch': (float, 60.0),
    'notify_url_base': (_text, REQUIRED),
    'agent_account': (_text, REQUIRED),
    'agent_secret': (_text, REQUIRED),
    'agent_constant': (_text, REQUIRED),
    'test_store_name': (_text, ''),
    'test_store_address': (_text, ''),
    'test_store_code': (_text, ''),
    'test_order_uuid': (_text, ''),
    'enable_test_routes': (_flag, False),
    'outside_timeout': (float, 10.0),
    'outside_budget': (float, 30.0),
    'max_order_units': (int, 50),
    'stale_draft_minutes': (int, 5),
    'business_hours': (_text, '09:30-23:59'),
    'api_log_days': (int, 90),
    'order_prefix': (_text, ''),
}

# Values that must never reach a log entry or a reply.
SECRET_KEYS = ('apiv3_key', 'map_key', 'agent_secret')


class SettingMissing(LookupError):
    """A required setting is not configured."""


def setting(key):
    """The configured value of ``key``, typed, or its default."""
    convert, default = SETTINGS[key]
    value = config.get(key)
    if value is None or value is False or value == '':
        if default is REQUIRED:
            raise SettingMissing(f'configuration key {key!r} is not set')
        return default
    return convert(value)


def secret_values():
    """The configured secret values, for masking."""
    values = (config.get(key) for key in SECRET_KEYS)
    return [str(value) for value in values if value]
