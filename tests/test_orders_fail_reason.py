"""Why a failed line failed, as the order replies tell the customer: the agent's words, or a plain fallback."""
import json

import pytest

from simulators.agent import failed, placed

REFUSED = '门店未能接单'


def dish_failed(result):
    return {'code': 1, 'result': result}


@pytest.fixture
def burger(make_product):
    return make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5)


def details(api, user, order):
    reply = api.post('/api/post_sale_order_list_line', data={'token': user.token, 'order_id': order.id}).json()
    return [entry['fail_reason'] for entry in reply['data']['detail']]


@pytest.mark.parametrize('dishes, reason', [
    pytest.param([dish_failed('商品已售罄')], '商品已售罄', id='the agent says why'),
    pytest.param([dish_failed(' 门店已打烊 ')], '门店已打烊', id='trimmed'),
    pytest.param([dish_failed(json.dumps({'msg': '门店繁忙，暂停接单'}))], '门店繁忙，暂停接单', id='a message object'),
    pytest.param([dish_failed(json.dumps('库存不足'))], '库存不足', id='a JSON text'),
    pytest.param([placed('A1024'), dish_failed('饮品已售罄')], '饮品已售罄', id='after a placed dish'),
    pytest.param([failed()], REFUSED, id='no words'),
    pytest.param([dish_failed('System.NullReferenceException at Order.Save()')], REFUSED, id='not plain words'),
    pytest.param([dish_failed(json.dumps({'msg': '<b>错误</b>'}))], REFUSED, id='markup'),
    pytest.param([dish_failed('无法' * 30)], REFUSED, id='too long'),
    pytest.param([dish_failed(json.dumps({'code': 7}))], REFUSED, id='an object without words'),
    pytest.param([], '门店没有回复这份餐品的出餐结果', id='no dish at all'),
    pytest.param([placed('A1024')], False, id='placed'),
])
def test_a_failed_line_says_why_in_plain_words(api, sims, user, burger, make_order, dishes, reason):
    order = make_order(user, state='paid', is_paid=True, lines=[{'product_id': burger.id, 'uuid': 'u1'}])
    sims.agent.set_done_order('u1', *dishes)
    reply = api.post('/api/post_pay_result', data={'token': user.token, 'order_id': order.id}).json()['data']
    assert [entry['fail_reason'] for entry in reply['data']] == [reason]
    assert details(api, user, order) == [reason]


@pytest.mark.parametrize('line, reason', [
    pytest.param({'detail_state': 'fail'}, '订单未能发送到门店', id='never sent'),
    pytest.param({'detail_state': 'fail', 'uuid': 'u1'}, REFUSED, id='refused without an answer kept'),
    pytest.param({'detail_state': 'fail', 'uuid': 'u1', 'result': '{"d": '}, REFUSED, id='a broken answer kept'),
    pytest.param({'detail_state': 'fail', 'uuid': 'u1', 'result': json.dumps({'d': {'code': 2, 'data': '门店已打烊'}})},
                 '门店已打烊', id='a refusal kept'),
    pytest.param({'detail_state': 'fail', 'uuid': 'u1', 'result': json.dumps({'d': {'code': 1, 'data': ''}})},
                 REFUSED, id='a refusal without words kept'),
    pytest.param({'detail_state': 'fail', 'uuid': 'u1', 'result': '门店暂停营业'}, '门店暂停营业', id='words kept'),
    pytest.param({'detail_state': 'wait', 'uuid': 'u1'}, False, id='waiting'),
    pytest.param({'detail_state': 'cancel'}, False, id='cancelled'),
])
def test_a_line_failed_before_any_answer_gets_a_plain_reason(api, user, burger, make_order, line, reason):
    order = make_order(user, state='fail', is_paid=True, lines=[{'product_id': burger.id, **line}])
    assert details(api, user, order) == [reason]
