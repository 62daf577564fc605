"""``get``, ``post`` and ``utils`` as in ``requests``, with every outside call that fails written to the API log.

A call that gets no answer (refused connection, time-out) or a server error is logged under
the outside party it was for, then goes on as it would have: the exception is raised again,
the answer is returned.
"""
import requests

from odoo.tools import config

from .api_log import create_api_log

FAILURE_TITLE = '外部调用失败'
# setting holding a party's address: the role its entries are logged under
PARTIES = {
    'wechat_pay_url': '微信',
    'wechat_api_url': '微信',
    'map_api_url': '腾讯地图',
    'agent_url': '卡券后台',
    'auto_order_url': '卡券后台',
}


def party_of(url):
    for key, role in PARTIES.items():
        address = config.get(key)
        if address and url.startswith(address.rstrip('/')):
            return role
    return '外部服务'


def logged(method):
    def call(url, *args, **kwargs):
        try:
            response = method(url, *args, **kwargs)
        except requests.RequestException as error:
            create_api_log(log_title=FAILURE_TITLE, log_role=party_of(url), log=error)
            raise
        if response.status_code >= 500:
            create_api_log(log_title=FAILURE_TITLE, log_role=party_of(url), log=response)
        return response
    call.__name__ = method.__name__
    call.__doc__ = f'``requests.{method.__name__}``, its failures written to the API log.'
    return call


get = logged(requests.get)
post = logged(requests.post)
# the rest of ``requests`` that callers use
utils = requests.utils
