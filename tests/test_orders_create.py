"""Order creation from the front-end's basket: paid orders and orders that vouchers pay alone."""
import json

import pytest

import odoo
from tests.support.records import STORE

NOT_LOGGED_IN = json.dumps({'code': 200, 'message': '用户未登录'})
SPENT = '存在已使用的兑换券'
UNUSABLE = '存在不可用的兑换券'
TOO_FEW_VOUCHERS = json.dumps({'code': 400, 'message': '兑换券数量少于商品数量'})
TOO_MANY_UNITS = json.dumps({'code': 400, 'message': '订单商品数量超出限制'})
PAID = '/api/create_sale_order'
VOUCHERS_ONLY = '/api/post_coupon_sale_order'
UNKNOWN_ID = 10 ** 9


def basket(token, *entries, **fields):
    return {'token': token, 'phone': '13800138000', 'type': 1, **STORE, **fields, 'data': list(entries)}


def entry(product_id, num, coupon_ids=(), unit_price=0.01):
    return {'coupon_id': list(coupon_ids), 'product_id': product_id, 'num': num, 'unit_price': unit_price}


def order_of(env, order_id):
    """The order's state, remark and lines as (unit price, voucher ids), and its vouchers' states."""
    with env() as e:
        order = e['sale.order'].browse(order_id)
        lines = [(line.unit_price, line.coupon_ids.ids) for line in order.line_ids]
        return order.state, order.remark, lines


def states(env, *coupons):
    with env() as e:
        return [e['ruvo.coupon'].browse(coupon.id).state for coupon in coupons]


def order_count(env):
    with env() as e:
        return e['sale.order'].search_count([])


@pytest.fixture
def burger(make_product):
    return make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)


@pytest.fixture
def held(user, burger, make_coupon):
    """Makes n vouchers for the burger held by the signed-in user."""
    def make(n=1, state='exchange'):
        return [make_coupon(product_id=burger.id, state=state, user=user) for _ in range(n)]
    return make


# -- paid orders ----------------------------------------------------------------------------

def test_paid_order_reply_and_order_fields(api, env, user, burger):
    response = api.post_json(PAID, basket(user.token, entry(burger.id, 1), type='2'))
    reply = response.json()
    with env() as e:
        order = e['sale.order'].browse(reply['order_id'])
        assert response.text == json.dumps(
            {'order_id': order.id, 'order_name': order.name, 'code': 200, 'message': 'success'}
        )
        assert (order.state, order.is_paid, order.type, order.phone, order.ruvo_user_id.id) == (
            'draft', False, '2', '13800138000', user.id
        )
        assert {key: order[key] for key in STORE} == STORE
        assert e['ruvo.user'].browse(user.id).phone == '13800138000'


@pytest.mark.parametrize('sent, stored', [(1, '1'), ('1', '1'), ('2', '2'), (2, '2')])
def test_pickup_method_is_stored_as_text(api, env, user, burger, sent, stored):
    order_id = api.post_json(PAID, basket(user.token, entry(burger.id, 1), type=sent)).json()['order_id']
    with env() as e:
        assert e['sale.order'].browse(order_id).type == stored


@pytest.mark.parametrize(
    'num, listed, lines',
    [
        pytest.param(2, ['mine'], ['voucher', 'paid'], id='num 2, one voucher'),
        pytest.param(1, ['mine', 'mine'], ['voucher', 'voucher'], id='num 1, two vouchers'),
        pytest.param(0, [], [], id='num 0, no voucher'),
        pytest.param(2, [], ['paid', 'paid'], id='num 2, no voucher'),
        pytest.param(1, ['unknown'], ['paid'], id='unknown id'),
        pytest.param(1, ['mine', 'again'], ['voucher'], id='one voucher listed twice'),
        pytest.param(1, ['another user'], ['paid'], id="another user's voucher"),
        pytest.param(1, ['nobody'], ['paid'], id='voucher nobody holds'),
    ],
)
def test_paid_order_lines_per_entry(api, env, user, burger, make_user, make_coupon, num, listed, lines):
    makers = {
        'mine': lambda: make_coupon(product_id=burger.id, state='exchange', user=user).id,
        'another user': lambda: make_coupon(product_id=burger.id, state='exchange', user=make_user()).id,
        'nobody': lambda: make_coupon(product_id=burger.id).id,
        'unknown': lambda: UNKNOWN_ID,
    }
    ids = []
    for kind in listed:
        ids.append(ids[-1] if kind == 'again' else makers[kind]())
    order_id = api.post_json(PAID, basket(user.token, entry(burger.id, num, ids))).json()['order_id']
    state, _, made = order_of(env, order_id)
    assert (state, ['voucher' if coupon_ids else 'paid' for _, coupon_ids in made]) == ('draft', lines)
    # A paid unit costs the catalogue's price, not the 0.01 the client sent.
    assert [price for price, coupon_ids in made if not coupon_ids] == [22.5] * lines.count('paid')
    with env() as e:
        vouchers = e['ruvo.coupon'].browse(ids).exists()
        assert {v.state for v in vouchers if v.ruvo_user_id.id != user.id} <= {'exchange', 'draft'}
        assert {v.state for v in vouchers if v.ruvo_user_id.id == user.id} <= {'done'}


@pytest.mark.parametrize('coupon_id', [None, False, []])
def test_paid_order_entry_without_vouchers_takes_num_paid_lines(api, env, user, burger, coupon_id):
    body = basket(user.token, {'coupon_id': coupon_id, 'product_id': burger.id, 'num': 2, 'unit_price': 1})
    order_id = api.post_json(PAID, body).json()['order_id']
    assert order_of(env, order_id)[2] == [(22.5, []), (22.5, [])]


def test_paid_order_spends_the_vouchers_it_uses(api, env, user, burger, held):
    vouchers = held(2)
    api.post_json(PAID, basket(user.token, entry(burger.id, 1, [vouchers[0].id])))
    assert states(env, *vouchers) == ['done', 'exchange']


def test_paid_order_with_empty_basket_is_created_without_lines(api, env, user):
    response = api.post_json(PAID, basket(user.token))
    assert response.json()['code'] == 200
    assert order_of(env, response.json()['order_id']) == ('draft', '少冰', [])


# -- refusals of both routes ----------------------------------------------------------------

@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY])
@pytest.mark.parametrize('token', [None, 'no-such-token', ['no-such-token'], {'token': 'no-such-token'}, 7, True],
                         ids=['missing', 'unknown', 'a list', 'an object', 'a number', 'a boolean'])
def test_order_without_a_known_token_is_not_created(api, env, user, burger, path, token):
    body = basket(token, entry(burger.id, 1))
    if token is None:
        del body['token']
    assert api.post_json(path, body).text == NOT_LOGGED_IN
    assert order_count(env) == 0


@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY])
@pytest.mark.parametrize(
    'basket_of, message',
    [
        pytest.param(lambda product, fresh, closed: [entry(product, 1, [closed])], SPENT, id='spent voucher first'),
        pytest.param(lambda product, fresh, closed: [entry(product, 1, [fresh]), entry(product, 1, [fresh])], SPENT,
                     id='one voucher in two entries'),
        pytest.param(lambda product, fresh, closed: [entry(product, 1, [fresh]), entry(product, 1, [closed])], SPENT,
                     id='spent voucher after a good entry'),
        pytest.param(lambda product, fresh, closed: [entry(product, 1, [closed])], UNUSABLE, id='void voucher'),
        pytest.param(lambda product, fresh, closed: [entry(product, 1, [fresh]), entry(product, 1, [closed])],
                     UNUSABLE, id='void voucher after a good entry'),
    ],
)
def test_refused_basket_is_cancelled_without_lines_or_spent_vouchers(api, env, user, burger, held, path, basket_of,
                                                                     message):
    closed_state = 'done' if message == SPENT else 'void'
    [fresh], [closed] = held(1), held(1, state=closed_state)
    response = api.post_json(path, basket(user.token, *basket_of(burger.id, fresh.id, closed.id), remark='少冰'))
    order_id = response.json()['order_id']
    assert response.text == json.dumps({'order_id': order_id, 'code': 400, 'message': message})
    assert order_of(env, order_id) == ('cancel', '少冰', [])
    assert states(env, fresh, closed) == ['exchange', closed_state]


@pytest.mark.parametrize(
    'entries, allowed_on',
    [
        pytest.param([(3, 0)], (PAID,), id='three units'),
        pytest.param([(2, 2), (2, 2)], (), id='four units over two entries'),
        pytest.param([(1, 4)], (), id='four vouchers for num 1'),
        pytest.param([(3, 1)], (PAID,), id='num 3, one voucher'),
        # A voucher-only entry makes one line per voucher, and none when num is 0.
        pytest.param([(0, 4)], (VOUCHERS_ONLY,), id='num 0, four vouchers'),
    ],
)
@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY])
def test_basket_over_the_unit_bound_is_refused_before_anything_is_written(
    api, env, user, burger, held, monkeypatch, path, entries, allowed_on
):
    monkeypatch.setitem(odoo.tools.config, 'max_order_units', 3)
    data = [entry(burger.id, num, [voucher.id for voucher in held(vouchers)]) for num, vouchers in entries]
    response = api.post_json(path, basket(user.token, *data, phone='13900000000'))
    if path in allowed_on:
        assert response.json()['code'] == 200
        return
    # A voucher order of more units than vouchers is refused, not trimmed.
    too_few = path == VOUCHERS_ONLY and any(num > vouchers for num, vouchers in entries)
    assert response.text == (TOO_FEW_VOUCHERS if too_few else TOO_MANY_UNITS)
    assert order_count(env) == 0
    with env() as e:
        assert e['ruvo.user'].browse(user.id).phone is False


@pytest.mark.parametrize('path, title', [(PAID, '创建订单'), (VOUCHERS_ONLY, '创建订单(仅兑换券)')])
def test_order_request_is_logged_without_its_token_and_with_the_phone_masked(api, env, user, path, title):
    body = basket(user.token)
    api.post_json(path, body)
    with env() as e:
        entry_ = e['api.log'].search([('title', '=', title)])
        assert (entry_.role, json.loads(entry_.text)) == (
            '前端', {**{k: v for k, v in body.items() if k != 'token'}, 'phone': '***8000'})


@pytest.mark.parametrize('path', [PAID, VOUCHERS_ONLY, '/api/post_exchange_coupon'])
@pytest.mark.parametrize('token', [None, 'no-such-token'], ids=['no token', 'unknown token'])
def test_a_request_without_a_known_token_writes_nothing_to_the_log(api, env, user, burger, path, token):
    body = {**basket(token, entry(burger.id, 1)), 'code': 'C1', 'remark': '少冰' * 1000}
    if token is None:
        del body['token']
    if path == '/api/post_exchange_coupon':
        api.post(path, data={key: value for key, value in body.items() if isinstance(value, str)})
    else:
        api.post_json(path, body)
    with env() as e:
        assert e['api.log'].search_count([]) == 0


# -- orders that vouchers pay alone ---------------------------------------------------------

@pytest.mark.parametrize(
    'num, vouchers, lines, spent',
    [
        pytest.param(1, 1, 1, 'done', id='num 1, one voucher'),
        pytest.param(1, 2, 2, 'done', id='num 1, two vouchers'),
        pytest.param(0, 1, 0, 'exchange', id='num 0 spends nothing'),
    ],
)
def test_voucher_order_makes_one_free_line_per_voucher_when_num_is_not_zero(
    api, env, user, burger, held, num, vouchers, lines, spent
):
    listed = held(vouchers)
    response = api.post_json(VOUCHERS_ONLY, basket(user.token, entry(burger.id, num, [v.id for v in listed])))
    order_id = response.json()['order_id']
    assert response.text == json.dumps({'order_id': order_id, 'code': 200, 'message': 'success'})
    assert sorted(order_of(env, order_id)[2]) == sorted((0.0, [voucher.id]) for voucher in listed[:lines])
    assert states(env, *listed) == [spent] * vouchers


@pytest.mark.parametrize('num, vouchers', [(3, 1), (1, 0), (2, 1)], ids=['num 3, one voucher', 'num 1, none',
                                                                          'num 2, one voucher'])
def test_voucher_order_of_more_units_than_vouchers_is_refused_not_trimmed(api, env, user, burger, held, num,
                                                                          vouchers):
    listed = held(vouchers)
    response = api.post_json(VOUCHERS_ONLY, basket(user.token, entry(burger.id, num, [v.id for v in listed])))
    assert response.text == TOO_FEW_VOUCHERS
    assert order_count(env) == 0
    assert states(env, *listed) == ['exchange'] * vouchers


def test_voucher_order_skips_a_voucher_its_num_0_entry_listed(api, env, user, burger, held):
    [voucher] = held(1)
    body = basket(user.token, entry(burger.id, 0, [voucher.id]), entry(burger.id, 1, [voucher.id]))
    order_id = api.post_json(VOUCHERS_ONLY, body).json()['order_id']
    assert order_of(env, order_id)[2] == [(0.0, [voucher.id])]


@pytest.mark.parametrize('nums', [[], [0]], ids=['empty basket', 'num 0 only'])
def test_voucher_order_without_lines_is_still_placed_and_paid(api, env, user, burger, nums):
    body = basket(user.token, *[entry(burger.id, num) for num in nums])
    del body['phone']
    order_id = api.post_json(VOUCHERS_ONLY, body).json()['order_id']
    with env() as e:
        order = e['sale.order'].browse(order_id)
        assert (order.state, order.is_paid, order.phone, order.line_ids.ids) == ('paid', True, '', [])
        assert e['ruvo.user'].browse(user.id).phone is False


def test_voucher_order_ignores_other_users_vouchers(api, env, user, burger, make_user, make_coupon):
    theirs = make_coupon(product_id=burger.id, state='exchange', user=make_user())
    response = api.post_json(VOUCHERS_ONLY, basket(user.token, entry(burger.id, 1, [theirs.id])))
    assert response.text == TOO_FEW_VOUCHERS
    assert order_count(env) == 0
    assert states(env, theirs) == ['exchange']
