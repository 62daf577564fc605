"""The order list, the order details and the paid flag (stale drafts are the scheduler's: test_scheduler_jobs)."""
import json

import pytest

from odoo import Command

NOT_LOGGED_IN = json.dumps({'code': 200, 'message': '用户未登录'})


@pytest.fixture
def burger(make_product):
    return make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)


def line(product, **values):
    return {'product_id': product.id, 'unit_price': product.unit_price, **values}


def listed(api, user):
    response = api.post('/api/post_sale_order_list', data={'token': user.token})
    assert response.json()['code'] == 200
    return response.json()['data']


def order_states(env, order_id):
    """The order's state, its lines' states and its vouchers' states."""
    with env() as e:
        order = e['sale.order'].browse(order_id)
        return order.state, order.line_ids.mapped('detail_state'), order.line_ids.mapped('coupon_ids').mapped('state')


def test_list_entry_shows_the_order_and_its_last_line(api, clock, user, burger, make_product, make_order, make_user):
    tea = make_product(name='柠檬茶', link_id='2002', unit_price=9.9)
    order = make_order(user, lines=[line(burger), line(burger), line(tea)], state='paid', prepay_id='wx123',
                       remark='少冰')
    make_order(make_user(), lines=[line(burger)])
    assert listed(api, user) == [{
        'name': order.name,
        'amount': 54.9,
        'number': order.number,
        'order_id': order.id,
        'create_date': '2024-03-01 20:00:00',
        'store_name': order.store_name,
        'store_code': order.store_code,
        'store_phone': order.store_phone,
        'store_address': order.store_address,
        'city_code': order.city_code,
        'city_name': order.city_name,
        'phone': '8000',
        'prepay_id': 'wx123',
        'remark': '少冰',
        'state': 'paid',
        'type': '1',
        'quantity': 3,
        'product_name': '柠檬茶',
        'image': tea.image,
        'is_refunded': False,
        'refunded_amount': 0.0,
    }]


@pytest.mark.parametrize('phone, masked', [('13800138000', '8000'), ('123', '123'), (False, '')])
def test_list_masks_the_phone_and_details_give_it_whole(api, user, burger, make_order, phone, masked):
    order = make_order(user, lines=[line(burger)], phone=phone)
    assert [entry['phone'] for entry in listed(api, user)] == [masked]
    header = api.post('/api/post_sale_order_list_line', data={'token': user.token, 'order_id': order.id}).json()['data']
    assert header['phone'] == phone


@pytest.mark.parametrize('form', [{}, {'token': 'no-such-token'}])
def test_list_without_a_known_token_is_not_logged_in(api, form):
    assert api.post('/api/post_sale_order_list', data=form).text == NOT_LOGGED_IN


# -- order details --------------------------------------------------------------------------

@pytest.mark.parametrize(
    'state, code, message',
    [(state, 200, '订单已支付') for state in ('paid', 'pick', 'done', 'fail')]
    + [(state, 400, '订单未支付') for state in ('draft', 'cancel')],
)
def test_order_details_say_paid_in_every_state_past_paid(api, clock, user, burger, make_coupon, make_order,
                                                         state, code, message):
    coupon = make_coupon(product_id=burger.id, state='done', user=user)
    order = make_order(user, state=state, remark='少冰', lines=[
        line(burger, unit_price=0, coupon_ids=[Command.set([coupon.id])]),
        line(burger, pick_code='A1024', phone='13912345678', detail_state='success', uuid='u1'),
    ])
    response = api.post('/api/post_sale_order_list_line', data={'token': user.token, 'order_id': str(order.id)})
    entry = {'product_name': '牛肉汉堡', 'product_id': burger.id, 'link_id': '1001', 'image': burger.image}
    assert response.text == json.dumps({'code': code, 'data': {
        'name': order.name, 'amount': 22.5, 'number': order.number, 'order_id': order.id,
        'create_date': '2024-03-01 20:00:00', 'store_name': order.store_name, 'store_code': order.store_code,
        'store_phone': order.store_phone, 'store_address': order.store_address, 'city_code': order.city_code,
        'city_name': order.city_name, 'phone': '13800138000', 'prepay_id': False, 'remark': '少冰',
        'state': state, 'type': '1', 'quantity': 2, 'is_refunded': False, 'refunded_amount': 0.0,
        'detail': [
            {**entry, 'pick_code': False, 'phone': '', 'quantity': 1, 'unit_price': 0.0, 'total_price': 0.0,
             'coupon_id': [coupon.id], 'show_remark': '等待下单'},
            {**entry, 'pick_code': 'A1024', 'phone': '5678', 'quantity': 1, 'unit_price': 22.5, 'total_price': 22.5,
             'coupon_id': [], 'show_remark': '下单成功，请凭取餐码取餐'},
        ],
    }, 'message': message})


# -- the paid flag --------------------------------------------------------------------------

@pytest.mark.parametrize(
    'state, is_paid, reply',
    [
        ('draft', True, {'code': 200, 'message': 'success'}),
        ('paid', False, {'code': 400, 'message': 'fail'}),
        ('done', True, {'code': 200, 'message': 'success'}),
    ],
)
def test_paid_flag_alone_decides_whether_an_order_is_paid(api, env, user, make_order, state, is_paid, reply):
    order = make_order(user, state=state, is_paid=is_paid)
    assert api.post('/api/post_order_is_paid', data={'token': user.token, 'order_id': order.id}).text == json.dumps(reply)
    with env() as e:
        entry = e['api.log'].search([('title', '=', '查询订单支付状态(post_order_is_paid)')])
        assert (entry.role, entry.text) == ('前端', str(order.id))
