"""The fulfilment poll: pickup codes from the agent, failed lines, pickup notices and the roll-up."""
import datetime
import json

import pytest
import requests

from simulators.agent import DONE_ORDER, failed, placed
from simulators.world import PICK_TEMPLATE_ID

TOKEN_PATH = '/cgi-bin/token'
SEND_PATH = '/cgi-bin/message/template/send'
# What the agent answers for a line, by the name the tables use.
OUTCOMES = {
    'placed': lambda agent, uuid: agent.set_done_order(uuid, placed('A' + uuid[-1])),
    'failed': lambda agent, uuid: agent.set_done_order(uuid, failed()),
    'waiting': lambda agent, uuid: agent.set_done_order(uuid, code=-1),
}


@pytest.fixture
def burger(make_product):
    return make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)


@pytest.fixture
def order_of(user, burger, make_order):
    """Makes an order of the signed-in user with one waiting line per uuid (None: never placed)."""
    def make(*uuids, state='paid', **values):
        lines = [{'product_id': burger.id, 'unit_price': 0, 'uuid': uuid or False} for uuid in uuids]
        order = make_order(user, state=state, is_paid=state != 'draft', lines=lines, **values)
        order.token = user.token
        return order
    return make


def poll(api, order):
    """The poll of ``order`` (made by ``order_of``) by its customer."""
    response = api.post('/api/post_pay_result', data={'token': order.token, 'order_id': order.id})
    assert response.status_code == 200
    return response.json()['data']


def lines_of(env, order_id):
    with env() as e:
        order = e['sale.order'].browse(order_id)
        return [(line.detail_state, line.pick_code, line.phone) for line in order.line_ids]


# -- which lines are asked about ------------------------------------------------------------

def test_poll_of_a_draft_asks_the_agent_nothing(api, env, sims, order_of):
    order = order_of('u1', state='draft')
    reply = poll(api, order)
    assert (reply['state'], [entry['detail_state'] for entry in reply['data']]) == ('draft', ['wait'])
    assert sims.agent.calls_to(DONE_ORDER) == []
    assert lines_of(env, order.id) == [('wait', False, False)]


def test_a_paid_line_never_sent_is_placed_by_the_poll_once(api, env, sims, order_of):
    order = order_of(None)
    assert poll(api, order)['state'] == 'done'
    assert poll(api, order)['state'] == 'done'
    [placed_uuid] = sims.agent.orders
    assert [call.json() for call in sims.agent.calls_to(DONE_ORDER)] == [{'uuid': placed_uuid}]
    assert [state for state, _code, _phone in lines_of(env, order.id)] == ['success']


def test_an_agent_without_answer_yet_leaves_the_line_waiting(api, env, sims, order_of):
    order = order_of('u1')
    sims.agent.set_done_order('u1', code=-1)
    assert poll(api, order)['state'] == 'paid'
    assert [call.json() for call in sims.agent.calls_to(DONE_ORDER)] == [{'uuid': 'u1'}]
    assert lines_of(env, order.id) == [('wait', False, False)]
    with env() as e:
        assert [(entry.title, entry.role) for entry in e['api.log'].search([])] == [('查询卡券后台下单结果', '卡券')]


def test_an_empty_dish_list_fails_the_line_and_keeps_the_reply(api, env, sims, order_of):
    order = order_of('u1')
    sims.agent.set_done_order('u1')
    assert poll(api, order)['state'] == 'fail'
    with env() as e:
        result = e['sale.order'].browse(order.id).line_ids.result
    assert json.loads(result) == {'d': {'code': 0, 'data': '[]'}}


def test_a_failed_dish_after_a_placed_one_fails_the_line_but_keeps_its_code(api, env, sims, order_of):
    order = order_of('u1')
    sims.agent.set_done_order('u1', placed('A1'), failed())
    poll(api, order)
    assert lines_of(env, order.id) == [('fail', 'A1', '13800138000')]
    assert len(sims.wechat.messages) == 1


# -- pickup codes and notices ---------------------------------------------------------------

@pytest.mark.parametrize('phone, masked', [('13912345678', '5678'), (None, '')])
def test_placed_line_reply_entry(api, sims, order_of, burger, phone, masked):
    order = order_of('u1')
    sims.agent.set_done_order('u1', placed('A1024', phone))
    reply = api.post('/api/post_pay_result', data={'token': order.token, 'order_id': order.id})
    assert reply.text == json.dumps({'data': {
        'code': 200,
        'data': [{
            'product_name': '牛肉汉堡', 'image': burger.image, 'pick_code': 'A1024', 'phone': masked, 'quantity': 1,
            'unit_price': 0.0, 'total_price': 0.0, 'product_id': burger.id, 'link_id': '1001', 'coupon_id': [],
            'detail_state': 'success', 'show_remark': '下单成功，请凭取餐码取餐', 'fail_reason': False,
        }],
        'state': 'done',
        'message': '返回订单详情成功',
    }})
    assert len(sims.wechat.messages) == 1


@pytest.mark.parametrize('pickup, method', [('1', '外带'), ('2', '堂食')])
def test_two_placed_dishes_give_the_second_code_and_one_notice_with_both(
    api, env, sims, clock, user, order_of, pickup, method
):
    order = order_of('u1', type=pickup)
    sims.agent.set_done_order('u1', placed('A1', '13900000001'), placed('A2', '13900000002'))
    poll(api, order)
    assert lines_of(env, order.id) == [('success', 'A2', '13900000002')]
    assert sims.wechat.messages == [{
        'touser': user.openid,
        'template_id': PICK_TEMPLATE_ID,
        'url': '',
        'data': {
            'first': {'value': '尊敬的用户，您的美食下单完成，请前往餐厅初始取餐码取餐。'},
            'keyword1': {'value': order.store_name},
            'keyword2': {'value': order.name},
            'keyword3': {'value': '[A1, A2]'},
            'keyword4': {'value': method},
            'keyword5': {'value': '2024-03-01 20:00:00'},
        },
    }]


def test_each_line_with_codes_gets_its_own_notice_once(api, sims, order_of):
    order = order_of('u1', 'u2')
    for uuid in ('u1', 'u2'):
        OUTCOMES['placed'](sims.agent, uuid)
    poll(api, order)
    poll(api, order)
    assert [message['data']['keyword3']['value'] for message in sims.wechat.messages] == ['[A1]', '[A2]']
    assert len(sims.agent.calls_to(DONE_ORDER)) == 2


@pytest.mark.parametrize('refuse, logged', [
    # a server error is also logged as the failed outside call it is
    pytest.param(lambda wechat: wechat.fail(SEND_PATH, status=500), ['外部调用失败', '取餐通知发送失败'],
                 id='server error'),
    pytest.param(lambda wechat: wechat.script(SEND_PATH, {'errcode': 43004, 'errmsg': 'require subscribe'}),
                 ['取餐通知发送失败'], id='refused'),
])
def test_a_notice_wechat_refuses_is_logged_and_keeps_the_pickup_code(api, env, sims, order_of, refuse, logged):
    order = order_of('u1')
    OUTCOMES['placed'](sims.agent, 'u1')
    refuse(sims.wechat)
    assert poll(api, order)['state'] == 'done'
    assert lines_of(env, order.id) == [('success', 'A1', '13800138000')]
    with env() as e:
        assert e['api.log'].search([('role', '=', '微信')], order='id').mapped('title') == logged


# -- the roll-up ----------------------------------------------------------------------------

@pytest.mark.parametrize(
    'outcomes, state',
    [
        (['placed', 'placed'], 'done'),
        (['placed', 'failed'], 'done'),
        (['failed', 'failed'], 'fail'),
        (['placed', 'waiting'], 'pick'),
        (['waiting'], 'paid'),
    ],
)
def test_roll_up_of_the_line_states(api, env, sims, order_of, outcomes, state):
    uuids = [f'u{n}' for n in range(1, len(outcomes) + 1)]
    order = order_of(*uuids)
    for uuid, outcome in zip(uuids, outcomes):
        OUTCOMES[outcome](sims.agent, uuid)
    assert poll(api, order)['state'] == state
    with env() as e:
        assert e['sale.order'].browse(order.id).state == state


@pytest.mark.parametrize('state', ['cancel', 'paid', 'done'])
def test_an_order_without_lines_keeps_its_state(api, env, order_of, state):
    order = order_of(state=state)
    assert poll(api, order)['state'] == state
    with env() as e:
        assert e['sale.order'].browse(order.id).state == state


# -- the shared WeChat access token ---------------------------------------------------------

def kept_token(e):
    return json.loads(e['ir.config_parameter'].get_param('wechat_access_token'))


def placed_order(order_of, sims, uuid):
    order = order_of(uuid)
    OUTCOMES['placed'](sims.agent, uuid)
    return order


def test_notices_share_one_access_token_kept_out_of_the_log(api, env, sims, order_of):
    for uuid in ('u1', 'u2'):
        poll(api, placed_order(order_of, sims, uuid))
    assert len(sims.wechat.calls_to(TOKEN_PATH)) == 1
    assert len(sims.wechat.messages) == 2
    with env() as e:
        texts = e['api.log'].search([]).mapped('text')
    assert not any(sims.wechat.access_token in text for text in texts)


def test_a_token_made_stale_elsewhere_is_fetched_again_once(api, env, sims, world, clock, order_of):
    poll(api, placed_order(order_of, sims, 'u1'))
    # Another process of the same application fetches a token: five minutes on, ours is no longer valid.
    requests.get(sims.wechat.url + TOKEN_PATH, timeout=10, params={
        'grant_type': 'client_credential', 'appid': world.app_id, 'secret': world.app_secret})
    clock.shift(datetime.timedelta(minutes=5))
    poll(api, placed_order(order_of, sims, 'u2'))
    sends = sims.wechat.calls_to(SEND_PATH)
    assert (len(sims.wechat.calls_to(TOKEN_PATH)), len(sends), len(sims.wechat.messages)) == (3, 3, 2)
    with env() as e:
        assert kept_token(e)['token'] == sims.wechat.access_token


def test_a_token_wechat_calls_expired_is_fetched_again_once(api, env, sims, clock, order_of):
    poll(api, placed_order(order_of, sims, 'u1'))
    with env() as e:
        e['ir.config_parameter'].set_param('wechat_access_token', json.dumps({**kept_token(e), 'ends': 10 ** 10}))
    clock.shift(datetime.timedelta(hours=3))
    poll(api, placed_order(order_of, sims, 'u2'))
    assert (len(sims.wechat.calls_to(TOKEN_PATH)), len(sims.wechat.messages)) == (2, 2)


@pytest.mark.parametrize('later, fetches', [(datetime.timedelta(seconds=90), 1), (datetime.timedelta(seconds=110), 2)])
def test_a_token_within_five_minutes_of_its_end_is_renewed_before_use(
    api, sims, clock, order_of, later, fetches
):
    sims.wechat.token_expires_in = 400
    poll(api, placed_order(order_of, sims, 'u1'))
    clock.shift(later)
    poll(api, placed_order(order_of, sims, 'u2'))
    assert len(sims.wechat.calls_to(TOKEN_PATH)) == fetches
    assert len(sims.wechat.calls_to(SEND_PATH)) == 2
