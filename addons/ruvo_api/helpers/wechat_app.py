"""The WeChat application the service signs in and pays with: the "wxapi" ``api.config`` record."""


def wechat_app(env):
    """The "wxapi" record (its ``app_id`` and ``secret``); empty when there is none."""
    return env['api.config'].sudo().search([('name', '=', 'wxapi')], limit=1)
