"""Voucher redemption, the voucher list and the front-end's error log, over HTTP."""
import datetime
import json
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from tests.support.client import ApiClient
from tests.support.contract import refused, status_and_body
from tests.support.database import chosen_kind

NOT_LOGGED_IN = json.dumps({'code': 200, 'message': '用户未登录'})
REDEEMED = json.dumps({'code': 200, 'message': '兑换成功'})
REFUSED = json.dumps({'code': 400, 'message': '兑换券不存在或已兑换'})


def holding(env, coupon_id):
    """(state, holder id) of a voucher."""
    with env() as e:
        coupon = e['ruvo.coupon'].browse(coupon_id)
        return coupon.state, coupon.ruvo_user_id.id


def log_entries(env, title):
    with env() as e:
        return [(entry.role, entry.text) for entry in e['api.log'].search([('title', '=', title)])]


# -- the front-end's error log ------------------------------------------------------------

def test_front_end_error_is_logged_as_sent(api, env):
    response = api.post_json('/api/post_front_error_log', {'title': '页面崩溃', 'log': {'page': 'menu', 'line': 12}})
    assert response.text == json.dumps({'code': 200, 'message': '创建日志成功'})
    [(role, text)] = log_entries(env, '页面崩溃')
    assert (role, json.loads(text)) == ('前端异常', {'page': 'menu', 'line': 12})


@pytest.mark.parametrize('body, answer', [
    (b'not json', refused('body', '不是 JSON')), (b'{"title": "no log"}', refused('log')),
    (b'{"log": "no title"}', refused('title')), (b'["title", "log"]', refused('body', '格式不对')),
], ids=['not JSON', 'no log', 'no title', 'not an object'])
def test_front_end_error_without_title_and_log_is_not_logged(api, env, body, answer):
    response = api.post_raw('/api/post_front_error_log', body, content_type='application/json')
    assert status_and_body(response) == answer
    with env() as e:
        assert not e['api.log'].search([])


def test_a_long_report_is_kept_to_its_first_16_kb(api, env):
    report = {'title': '页面崩溃', 'log': '错' * 10_000}
    assert api.post_json('/api/post_front_error_log', report).json()['code'] == 200
    [(_, text)] = log_entries(env, '页面崩溃')
    assert text == '错' * ((16 * 1024 - len('页面崩溃'.encode())) // 3)


# -- redemption -----------------------------------------------------------------------------

def test_a_draft_code_passes_to_the_user_once(api, env, user, make_coupon):
    coupon = make_coupon(code='C1')
    first = api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'C1'})
    second = api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'C1'})
    assert (first.text, second.text) == (REDEEMED, REFUSED)
    assert holding(env, coupon.id) == ('exchange', user.id)


@pytest.mark.parametrize(
    'end, now, redeemed',
    [
        pytest.param('2020-01-01', '2026-03-01T12:00:00', False, id='long past'),
        pytest.param('2024-03-01', '2024-03-01T16:00:00', False, id='past its last day in Shanghai'),
        pytest.param('2024-03-01', '2024-03-01T15:59:59', True, id='on its last day'),
        pytest.param(False, '2026-03-01T12:00:00', True, id='no last day'),
    ],
)
def test_a_voucher_past_its_last_day_is_not_redeemed(api, env, clock, user, make_coupon, end, now, redeemed):
    coupon = make_coupon(code='DATED', start_date='2024-03-05', end_date=end)
    clock.move_to(datetime.datetime.fromisoformat(now).replace(tzinfo=datetime.timezone.utc))
    reply = api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'DATED'})
    if redeemed:
        assert (reply.text, holding(env, coupon.id)) == (REDEEMED, ('exchange', user.id))
    else:
        assert reply.json() == {'code': 400, 'message': '兑换券已过期'}
        assert holding(env, coupon.id) == ('draft', False)


@pytest.mark.parametrize('state', ['exchange', 'done'])
def test_a_code_held_or_spent_by_another_user_keeps_its_holder(api, env, user, make_user, make_coupon, state):
    other = make_user()
    coupon = make_coupon(code='C1', state=state, user=other)
    response = api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'C1'})
    assert response.text == REFUSED
    assert holding(env, coupon.id) == (state, other.id)


@pytest.mark.parametrize('form', [{'code': 'C1'}, {'token': '', 'code': 'C1'}, {'token': 'no-such-token', 'code': 'C1'}])
def test_redemption_without_a_known_token_leaves_the_voucher_draft(api, env, make_coupon, form):
    coupon = make_coupon(code='C1')
    assert api.post('/api/post_exchange_coupon', data=form).text == NOT_LOGGED_IN
    assert holding(env, coupon.id) == ('draft', False)


def test_one_redemption_takes_every_draft_voucher_of_the_code(api, env, user, make_coupon):
    coupons = [make_coupon(code='TWIN'), make_coupon(code='TWIN')]
    assert api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'TWIN'}).text == REDEEMED
    assert [holding(env, coupon.id) for coupon in coupons] == [('exchange', user.id)] * 2


def test_redemption_log_leaves_out_the_token(api, env, user):
    api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'NOPE'})
    [(role, text)] = log_entries(env, '兑换优惠券')
    assert (role, json.loads(text)) == ('前端', {'code': 'NOPE'})


@pytest.mark.skipif(chosen_kind() != 'postgresql', reason='concurrent writers need PostgreSQL')
def test_two_users_redeeming_one_code_at_once_only_one_gets_it(server, env, make_user, make_coupon):
    coupon = make_coupon(code='RACE')
    users = [make_user(), make_user()]
    start = threading.Barrier(len(users))

    def redeem(user):
        client = ApiClient(server.url)
        start.wait()
        try:
            return client.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'RACE'}).text
        finally:
            client.close()

    with ThreadPoolExecutor(len(users)) as pool:
        replies = list(pool.map(redeem, users))
    assert sorted(replies) == sorted([REDEEMED, REFUSED])
    assert holding(env, coupon.id) == ('exchange', users[replies.index(REDEEMED)].id)


# -- the voucher list -----------------------------------------------------------------------

def test_voucher_list_gives_the_users_unspent_vouchers_with_their_products(
    api, user, make_user, make_product, make_coupon
):
    burger = make_product(name='牛肉汉堡', link_id='1001')
    fries = make_product(name='薯条', link_id='2001')
    first_combo = make_product(name='汉堡三选一', link_id='9001', choices=[burger.id])
    make_product(name='汉堡二选一', link_id='9002', choices=[burger.id])
    held = make_coupon(code='A', product_id=burger.id, state='exchange', user=user, start_date='2024-01-01')
    dated = make_coupon(
        code='B', product_id=fries.id, state='exchange', user=user, start_date='2024-02-01', end_date='2024-12-31'
    )
    make_coupon(code='C', product_id=fries.id, state='done', user=user)
    make_coupon(code='D', product_id=fries.id, state='exchange', user=make_user())
    make_coupon(code='E', product_id=fries.id)
    response = api.post('/api/post_search_user_coupon', data={'token': user.token})
    assert response.headers['Content-Type'] == 'application/json'
    assert response.text == json.dumps({
        'code': 200,
        'data': [
            {
                'name': '兑换券', 'code': 'A', 'coupon_id': held.id, 'product_id': burger.id,
                'parent_product_id': first_combo.id, 'product_name': '牛肉汉堡', 'image_url': burger.image,
                'linkid': burger.id, 'start_date': '2024-01-01', 'end_date': '',
            },
            {
                'name': '兑换券', 'code': 'B', 'coupon_id': dated.id, 'product_id': fries.id,
                'parent_product_id': False, 'product_name': '薯条', 'image_url': fries.image,
                'linkid': fries.id, 'start_date': '2024-02-01', 'end_date': '2024-12-31',
            },
        ],
        'message': '返回兑换券列表成功',
    })


def test_a_user_holding_only_spent_vouchers_gets_an_empty_list(api, user, make_coupon):
    make_coupon(state='done', user=user)
    response = api.post('/api/post_search_user_coupon', data={'token': user.token})
    assert response.text == json.dumps({'code': 200, 'data': [], 'message': '返回兑换券列表成功'})


@pytest.mark.parametrize('form', [{}, {'token': 'no-such-token'}])
def test_voucher_list_without_a_known_token_is_not_logged_in(api, form):
    assert api.post('/api/post_search_user_coupon', data=form).text == NOT_LOGGED_IN


def test_a_held_voucher_without_dates_is_listed_with_empty_dates(api, user, make_coupon):
    make_coupon(state='exchange', user=user, start_date=False)
    [listed] = api.post('/api/post_search_user_coupon', data={'token': user.token}).json()['data']
    assert (listed['start_date'], listed['end_date']) == ('', '')


def test_a_held_voucher_without_a_product_is_listed_with_empty_product_fields(api, user, make_coupon):
    make_coupon(state='exchange', user=user)
    [listed] = api.post('/api/post_search_user_coupon', data={'token': user.token}).json()['data']
    assert [listed[key] for key in ('product_id', 'parent_product_id', 'product_name', 'image_url', 'linkid')] == [
        False] * 5
