"""What a basket may hold: checked fields, vouchers for what they were issued for, the price shown is charged."""
import datetime

import pytest

from simulators.agent import menu_entry
from tests.support.contract import refused, status_and_body
from tests.support.records import STORE

PAID = '/api/create_sale_order'
VOUCHERS_ONLY = '/api/post_coupon_sale_order'
JSAPI = '/v3/pay/transactions/jsapi'
MISMATCH = {'code': 400, 'message': '兑换券与商品不符'}
OUT_OF_DATES = {'code': 400, 'message': '兑换券不在有效期内'}


def basket(token, *entries, **fields):
    return {'token': token, 'phone': '13800138000', 'type': 1, **STORE, **fields, 'data': list(entries)}


def entry(product_id, num, coupon_ids=()):
    return {'coupon_id': list(coupon_ids), 'product_id': product_id, 'num': num, 'unit_price': 0.01}


def wrong(field):
    """Refused at the door: ``field`` is not of its described form."""
    return refused(field, '格式不对')


def invalid(field):
    """Refused by the route, which checks what the description cannot."""
    return 200, {'code': 400, 'message': f'订单参数无效：{field}'}


def nothing_written(env, user, *coupons):
    """No order, the user's phone untouched and every voucher still held unspent."""
    with env() as e:
        return (e['sale.order'].search_count([]), e['ruvo.user'].browse(user.id).phone,
                e['ruvo.coupon'].browse([coupon.id for coupon in coupons]).mapped('state')) == (
            0, False, ['exchange'] * len(coupons))


@pytest.fixture
def drinks(make_product):
    """任选饮品 at 9.90 offering 热拿铁 (12.50 on its own) and 柠檬茶, and a 26.00 meal."""
    latte = make_product(name='热拿铁', link_id='2001', unit_price=12.5)
    tea = make_product(name='柠檬茶', link_id='2002', unit_price=9.9)
    offer = make_product(name='任选饮品', link_id='2001,2002', unit_price=9.9, choices=[latte.id, tea.id])
    meal = make_product(name='双人套餐', link_id='3001', unit_price=26.0)
    return {'latte': latte, 'tea': tea, 'offer': offer, 'meal': meal}


# -- the fields of a basket -----------------------------------------------------------------

@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY])
@pytest.mark.parametrize(
    'change, answer',
    [
        pytest.param(lambda b, p: b['data'][0].update(product_id=None), wrong('data[0].product_id'), id='product null'),
        pytest.param(lambda b, p: b['data'][0].update(product_id=''), wrong('data[0].product_id'), id='product empty'),
        pytest.param(lambda b, p: b['data'][0].update(product_id=[]), wrong('data[0].product_id'), id='product []'),
        pytest.param(lambda b, p: b['data'][0].update(product_id=False), wrong('data[0].product_id'),
                     id='product false'),
        pytest.param(lambda b, p: b['data'][0].update(product_id=str(p)), wrong('data[0].product_id'),
                     id='product text'),
        pytest.param(lambda b, p: b['data'][0].update(product_id=10 ** 9), invalid('data[0].product_id'),
                     id='no such product'),
        pytest.param(lambda b, p: b['data'][0].pop('product_id'), refused('data[0].product_id'), id='product missing'),
        pytest.param(lambda b, p: b['data'][0].update(num=-1), wrong('data[0].num'), id='num negative'),
        pytest.param(lambda b, p: b['data'][0].update(num=1.5), wrong('data[0].num'), id='num not whole'),
        pytest.param(lambda b, p: b['data'][0].update(num='1'), wrong('data[0].num'), id='num text'),
        pytest.param(lambda b, p: b['data'][0].update(num=True), wrong('data[0].num'), id='num true'),
        pytest.param(lambda b, p: b['data'][0].update(num=51), invalid('data[0].num'), id='num over the bound'),
        pytest.param(lambda b, p: b['data'][0].update(num=1.0), invalid('data[0].num'), id='num 1.0'),
        pytest.param(lambda b, p: b['data'][0].update(product_id=float(p)), invalid('data[0].product_id'),
                     id='product as a float'),
        pytest.param(lambda b, p: b['data'][0].update(coupon_id=[1.0]), invalid('data[0].coupon_id'),
                     id='voucher 1.0'),
        pytest.param(lambda b, p: b.update(type=1.0), invalid('type'), id='type 1.0'),
        pytest.param(lambda b, p: b['data'][0].update(coupon_id='5'), wrong('data[0].coupon_id'), id='vouchers text'),
        pytest.param(lambda b, p: b['data'][0].update(coupon_id=[True]), wrong('data[0].coupon_id[0]'), id='voucher true'),
        pytest.param(lambda b, p: b['data'].append('x'), wrong('data[1]'), id='entry not an object'),
        pytest.param(lambda b, p: b.update(data={'0': {}}), wrong('data'), id='data not a list'),
        pytest.param(lambda b, p: b.update(store_name={'$ne': None}), wrong('store_name'), id='store name an object'),
        pytest.param(lambda b, p: b.update(remark=5), wrong('remark'), id='remark a number'),
        pytest.param(lambda b, p: b.update(phone=None), wrong('phone'), id='phone null'),
        pytest.param(lambda b, p: b.pop('city_code'), refused('city_code'), id='city code missing'),
        pytest.param(lambda b, p: b.update(type=None), wrong('type'), id='type null'),
    ],
)
def test_a_bad_field_is_refused_by_name_before_anything_is_written(api, env, user, drinks, make_coupon, path,
                                                                      change, answer):
    voucher = make_coupon(product_id=drinks['meal'].id, state='exchange', user=user)
    body = basket(user.token, entry(drinks['meal'].id, 1, [voucher.id]))
    change(body, drinks['meal'].id)
    assert status_and_body(api.post_json(path, body)) == answer
    assert nothing_written(env, user, voucher)


# -- vouchers pay for what they were issued for ---------------------------------------------

@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY])
@pytest.mark.parametrize(
    'voucher_for, ordered, allowed',
    [
        ('meal', 'meal', True),
        ('latte', 'meal', False),
        ('latte', 'latte', True),
        ('latte', 'tea', True),
        ('latte', 'offer', False),
        ('offer', 'latte', False),
        ('meal', 'latte', False),
    ],
)
def test_a_voucher_pays_for_its_product_or_a_choice_of_its_offer(api, env, sims, user, drinks, make_coupon, path,
                                                                   voucher_for, ordered, allowed):
    voucher = make_coupon(product_id=drinks[voucher_for].id, state='exchange', user=user)
    reply = api.post_json(path, basket(user.token, entry(drinks[ordered].id, 1, [voucher.id]))).json()
    if allowed:
        assert reply['code'] == 200
        with env() as e:
            [line] = e['sale.order'].browse(reply['order_id']).line_ids
            assert (line.product_id.id, line.unit_price, line.coupon_ids.ids) == (drinks[ordered].id, 0.0,
                                                                                  [voucher.id])
    else:
        assert reply == MISMATCH
        assert nothing_written(env, user, voucher)
        assert sims.agent.calls == []


@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY])
@pytest.mark.parametrize(
    'start, end, now, valid',
    [
        pytest.param('2024-03-01', '2024-03-01', '2024-03-01T15:59:59', True, id='last day, 23:59 in Shanghai'),
        pytest.param('2024-03-01', '2024-03-01', '2024-03-01T16:00:00', False,
                     id='day after the last, already in Shanghai'),
        pytest.param('2024-03-02', False, '2024-03-01T15:00:00', False, id='before the first day'),
        pytest.param('2024-03-02', False, '2024-03-01T16:00:00', True, id='first day begun in Shanghai'),
        pytest.param('2020-01-01', '2020-12-31', '2024-03-01T12:00:00', False, id='long past'),
        pytest.param(False, False, '2024-03-01T12:00:00', True, id='no dates'),
    ],
)
def test_a_voucher_is_spent_only_within_its_dates_in_shanghai(api, env, clock, user, drinks, make_coupon, path,
                                                               start, end, now, valid):
    voucher = make_coupon(product_id=drinks['meal'].id, state='exchange', user=user, start_date=start, end_date=end)
    clock.move_to(datetime.datetime.fromisoformat(now).replace(tzinfo=datetime.timezone.utc))
    reply = api.post_json(path, basket(user.token, entry(drinks['meal'].id, 1, [voucher.id]))).json()
    if valid:
        assert reply['code'] == 200
    else:
        assert reply == OUT_OF_DATES
        assert nothing_written(env, user, voucher)


# -- the price shown is the price charged ---------------------------------------------------

def test_a_paid_choice_costs_its_offers_price_on_the_menu_the_order_and_the_payment(
    api, env, sims, user, drinks, make, agent_token
):
    section = make.make_product_type(name='饮品')
    with env() as e:
        e['ruvo.product'].browse(drinks['offer'].id).type_id = section.id
        e['account.config'].create({'name': 'A1', 'ticket': 'T1', 'deviceid': 'D1'})
    sims.agent.set_menu([{'className': '饮品', 'menuList': [menu_entry('2001', '热拿铁', 1250),
                                                             menu_entry('2002', '柠檬茶', 990)]}])
    menu = api.post('/api/post_menu_list', data={'date': '2024-03-01', 'storecode': 'SH0001'}).json()
    [offer] = menu['data'][0]['children']
    assert [(choice['name'], choice['unit_price']) for choice in offer['grandchild']] == [('热拿铁', 9.9),
                                                                                         ('柠檬茶', 9.9)]

    order_id = api.post_json(PAID, basket(user.token, entry(drinks['latte'].id, 2))).json()['order_id']
    with env() as e:
        order = e['sale.order'].browse(order_id)
        assert (order.line_ids.mapped('unit_price'), order.amount) == ([9.9, 9.9], 19.8)
    api.post_json('/api/wechat_jsapi_payment', {'token': user.token, 'order_id': order_id})
    [call] = sims.wechat_pay.calls_to(JSAPI)
    assert call.json()['amount']['total'] == 1980


def test_a_product_sold_on_its_own_keeps_its_own_price(api, env, user, drinks):
    order_id = api.post_json(PAID, basket(user.token, entry(drinks['meal'].id, 1))).json()['order_id']
    with env() as e:
        assert e['sale.order'].browse(order_id).line_ids.mapped('unit_price') == [26.0]
