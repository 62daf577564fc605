"""Whether a store takes orders now: within the service's business hours (Asia/Shanghai), and open for
booking at the ordering agent, as the store list shows it ("boolOpenTime")."""
import datetime

from odoo import http

from . import fast_json, outside as requests
from .agent.login import with_renewed_token
from .local_time import local_now
from .settings import setting

STORE_CLOSED = '门店已打烊：{}'
STORES_BY_KEYWORD = '/RUVOCore.asmx/RUVO_GetStoreByCityAndKeyWord'


def clock_time(text):
    """"HH:MM" as a time of day; "24:00" is the day's last moment."""
    if text == '24:00':
        return datetime.time.max
    return datetime.time.fromisoformat(text)


def in_business_hours():
    """Whether the time in Shanghai is within ``business_hours`` ("09:30-23:59", both minutes included)."""
    start, end = map(clock_time, setting('business_hours').split('-'))
    return start <= local_now().time() <= end


def agent_store(env, body):
    """The agent's entry of the order's store (found by code among those of its city and name), or None."""
    url = setting('agent_url') + STORES_BY_KEYWORD
    payload = {'token': env['ir.config_parameter'].sudo().get_param('token'), 'cityname': body['city_name'],
               'gbcitycode': body['city_code'], 'keyword': body['store_name']}
    answer = requests.post(url, json=payload, timeout=setting('outside_timeout')).json()
    answer = with_renewed_token(url, payload, answer, env)
    stores = fast_json.loads(answer['d']['data']) if answer['d']['code'] == 0 else []
    return next((store for store in stores if store.get('storecode') == body['store_code']), None)


def closed_store_error(body, env=None):
    """The refusal naming the order's store when it takes no order now, else None."""
    env = env or http.request.env
    if in_business_hours():
        store = agent_store(env, body)
        if store and store.get('bookingMerge', {}).get('boolOpenTime'):
            return None
    return STORE_CLOSED.format(body['store_name'])
