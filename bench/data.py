"""The benchmarks' data, made through the ORM of whichever Odoo runs them (the stand-in's or Odoo 16's)."""
import secrets

import odoo

LINES_PER_ORDER = 3
STORE = {'store_name': '南京东路店', 'store_code': 'SH0001', 'store_address': '上海市黄浦区南京东路300号',
         'store_phone': '021-63500001', 'city_name': '上海', 'city_code': '310100', 'phone': '13800138000'}


def order_products(env):
    """The products of every order's lines."""
    return env['ruvo.product'].create(
        [{'name': f'菜品{n}', 'link_id': str(1000 + n), 'unit_price': 10.0 + n, 'image': f'http://127.0.0.1/{n}.png'}
         for n in range(LINES_PER_ORDER)])


def done_orders(env, user, products, count):
    """``count`` orders of ``user`` with one line of each product, every line with its pickup code."""
    env['sale.order'].create([
        {**STORE, 'ruvo_user_id': user.id, 'type': '1', 'state': 'done', 'is_paid': True,
         'line_ids': [odoo.Command.create({'product_id': product.id, 'unit_price': product.unit_price,
                                           'detail_state': 'success', 'pick_code': f'A{n}'})
                      for product in products]}
        for n in range(count)])


def load_data(env, vouchers, orders, long_history=0):
    """1,000 users; the tokens of one holding ``vouchers`` redeemed vouchers and ``orders`` orders and,
    with ``long_history``, of another with that many orders: {'user': token, 'long_history': token}."""
    products = order_products(env)
    tokens = {'user': secrets.token_urlsafe(32), 'long_history': secrets.token_urlsafe(32)}
    users = env['ruvo.user'].create(
        [{'name': f'用户{n}', 'openid': f'o-{n}', 'token': secrets.token_urlsafe(32)} for n in range(998)]
        + [{'name': '测试用户', 'openid': 'o-load', 'token': tokens['user']},
           {'name': '老顾客', 'openid': 'o-long', 'token': tokens['long_history']}])
    user = users[-2]
    env['ruvo.coupon'].create([
        {'code': f'LOAD{n:04d}', 'name': '双人套餐', 'state': 'exchange', 'ruvo_user_id': user.id,
         'product_id': products[n % LINES_PER_ORDER].id, 'start_date': '2025-01-01', 'end_date': '2099-12-31'}
        for n in range(vouchers)])
    done_orders(env, user, products, orders)
    if long_history:
        done_orders(env, users[-1], products, long_history)
    return tokens
