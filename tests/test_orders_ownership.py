"""An order is read, polled and asked about only by the customer who placed it."""
import json

import pytest

from simulators.agent import DONE_ORDER, placed

NOT_LOGGED_IN = {'code': 200, 'message': '用户未登录'}
# Where code 200 would mean "paid", a missing user is code 401.
UNAUTHORIZED = {'code': 401, 'message': '用户未登录'}
NOT_LOGGED_IN_ON = {'/api/post_sale_order_list_line': UNAUTHORIZED, '/api/post_order_is_paid': UNAUTHORIZED,
                    '/api/post_pay_result': NOT_LOGGED_IN}
NO_ORDER = {'code': 400, 'message': '订单不存在'}
ROUTES = ['/api/post_sale_order_list_line', '/api/post_order_is_paid', '/api/post_pay_result']


@pytest.fixture
def placed_order(sims, user, make_product, make_order):
    """The user's paid order with one line the agent has placed, its pickup code ready."""
    burger = make_product()
    order = make_order(user, state='paid', is_paid=True, phone='13912345678',
                       lines=[{'product_id': burger.id, 'unit_price': 22.5, 'uuid': 'u1'}])
    sims.agent.set_done_order('u1', placed('A1024'))
    return order


def untouched(env, sims, order):
    """Nothing was asked of the agent, no line changed and nothing was logged."""
    with env() as e:
        lines = e['sale.order'].browse(order.id).line_ids
        return (sims.agent.calls_to(DONE_ORDER), lines.mapped('detail_state'), e['api.log'].search_count([])) == (
            [], ['wait'], 0)


@pytest.mark.parametrize('route', ROUTES)
@pytest.mark.parametrize('token', [None, '', 'no-such-token'], ids=['no token', 'empty token', 'unknown token'])
def test_an_order_route_without_a_known_token_is_not_logged_in(api, env, sims, placed_order, route, token):
    form = {'order_id': placed_order.id, **({} if token is None else {'token': token})}
    assert api.post(route, data=form).json() == NOT_LOGGED_IN_ON[route]
    assert untouched(env, sims, placed_order)


@pytest.mark.parametrize('route', ROUTES)
@pytest.mark.parametrize(
    'order_id',
    [lambda order: order.id, lambda order: 10 ** 9, lambda order: 10 ** 20, lambda order: 'abc', lambda order: '',
     lambda order: None],
    ids=['order of another user', 'no such order', 'beyond any id', 'not a number', 'empty', 'missing'],
)
def test_an_order_that_is_not_the_users_does_not_exist_for_them(api, env, sims, make_user, placed_order, route,
                                                                  order_id):
    stranger = make_user()
    form = {'token': stranger.token, 'order_id': order_id(placed_order)}
    assert api.post(route, data={k: v for k, v in form.items() if v is not None}).json() == NO_ORDER
    assert untouched(env, sims, placed_order)


def test_the_customer_reads_and_polls_their_own_order(api, user, placed_order):
    form = {'token': user.token, 'order_id': placed_order.id}
    assert api.post('/api/post_sale_order_list_line', data=form).json()['data']['phone'] == '13912345678'
    assert api.post('/api/post_order_is_paid', data=form).text == json.dumps({'code': 200, 'message': 'success'})
    poll = api.post('/api/post_pay_result', data=form).json()['data']
    assert (poll['state'], poll['data'][0]['pick_code']) == ('done', 'A1024')
