"""``sync_local_menu``: local products for the dishes of a store's agent menu that the catalogue lacks.

Offered to the front-end (``post_local_menu_list``) and to the staff (``python -m odoo ruvo
sync-menu``). A dish becomes a product only when its link id is not yet part of any local
product's link ids, so a second run adds nothing; what it creates has no type, and the menu
leaves untyped products out until the staff give them one.
"""
import re

from . import fast_json, outside as requests
from .agent.login import with_renewed_token
from .settings import setting

split_link_ids = re.compile('[,，]').split


class MenuUnavailable(Exception):
    """The agent gave no menu for the store."""


def agent_menu(env, store_code, date):
    """The store's menu classes as the agent gives them, renewing the agent token once when it expired."""
    url = setting('agent_url') + '/RUVOCore.asmx/RUVOAPI_GetMenu'
    token = env['ir.config_parameter'].sudo().get_param('token')
    payload = {'token': token, 'date': date, 'storecode': store_code, 'linkid': ''}
    answer = requests.post(url, json=payload, timeout=setting('outside_timeout')).json()
    answer = with_renewed_token(url, payload, answer, env)
    if answer['d']['code'] != 0:
        raise MenuUnavailable(f"the agent answered code {answer['d']['code']}")
    return fast_json.loads(answer['d']['data'])


def sync_local_menu(env, store_code, date):
    """Creates the products the store's menu has and the catalogue lacks; returns them."""
    products = env['ruvo.product'].sudo()
    known = {link_id for row in products.search_read([], ['link_id']) for link_id in split_link_ids(row['link_id'] or '')}
    values = []
    for menu_class in agent_menu(env, store_code, date):
        for item in menu_class.get('menuList', []):
            link_id = item.get('linkId', '')
            if not link_id or link_id in known:
                continue
            known.add(link_id)
            values.append({
                'name': item.get('nameCn', ''),
                'link_id': link_id,
                'image': setting('menu_image_url') + item.get('imageUrl', ''),
                'unit_price': int(item['price']) / 100,
                'remark': item.get('descCn', ''),
            })
    return products.create(values)
