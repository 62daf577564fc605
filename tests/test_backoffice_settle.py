"""Staff settle a line whose placing failed or is unconfirmed: placed again at most once, or marked handled."""
import pytest
from odoo.exceptions import UserError
from simulators.agent import AUTO_ORDER, UPDATE_DETAIL, asmx
from tests.support.records import STORE


@pytest.fixture
def stuck(env, make_order, make_product, user):
    """A paid order whose one line is in ``detail_state``; returns a function giving the line in an environment."""
    def make(detail_state, uuid=False):
        product = make_product(name='牛肉汉堡', link_id='1001')
        order = make_order(user, lines=[{'product_id': product.id, 'unit_price': 22.5, 'detail_state': detail_state,
                                         'uuid': uuid}],
                           state='paid', is_paid=True, **STORE)
        with env() as e:
            return order.id, e['sale.order'].browse(order.id).line_ids.id
    return make


def line_of(e, line_id):
    return e['sale.order.line'].browse(line_id)


@pytest.mark.parametrize('detail_state, uuid, method', [
    ('fail', False, 'action_retry_placing'),
    ('fail', 'held-by-a-refused-call', 'action_retry_placing'),
    ('unconfirmed', False, 'action_retry_not_at_agent'),
], ids=['refused', 'refused-after-uuid', 'not-at-agent'])
def test_a_line_placed_again_is_placed_once(env, sims, stuck, detail_state, uuid, method):
    _order_id, line_id = stuck(detail_state, uuid)
    with env() as e:
        getattr(line_of(e, line_id), method)()
    with env() as e:
        line = line_of(e, line_id)
        assert line.detail_state == 'wait'
        assert line.uuid in sims.agent.orders
        # a second try of the same line (or of a stale form) places nothing
        with pytest.raises(UserError):
            line.action_retry_placing()
    assert len(sims.agent.calls_to(AUTO_ORDER)) == 1


@pytest.mark.parametrize('route, answer, reason', [
    (AUTO_ORDER, {'code': -1, 'msg': '库存不足'}, '库存不足'),
    (UPDATE_DETAIL, asmx(-1, '门店已打烊'), '门店已打烊'),
    # a refusal without a reason leaves the line's result empty
    (AUTO_ORDER, {'code': -1}, False),
], ids=['order-refused', 'details-refused', 'no-reason'])
def test_a_line_refused_again_stays_failed_with_the_agents_reason(env, sims, stuck, route, answer, reason):
    _order_id, line_id = stuck('fail')
    sims.agent.script(route, answer)
    with env() as e:
        line_of(e, line_id).action_retry_placing()
    with env() as e:
        assert (line_of(e, line_id).detail_state, line_of(e, line_id).result) == ('fail', reason)
        assert e['api.log'].search_count([('title', '=', '卡券明细下单失败')]) == 1


@pytest.mark.parametrize('detail_state, method, message', [
    ('unconfirmed', 'action_retry_placing', 'check the agent first'),
    ('wait', 'action_retry_placing', 'Only failed lines'),
    ('fail', 'action_retry_not_at_agent', 'Only lines sent, unconfirmed'),
])
def test_lines_that_may_be_at_the_agent_are_never_sent_again(env, sims, stuck, detail_state, method, message):
    _order_id, line_id = stuck(detail_state)
    with env() as e, pytest.raises(UserError, match=message):
        getattr(line_of(e, line_id), method)()
    with env() as e:
        assert line_of(e, line_id).detail_state == detail_state
    assert not sims.agent.calls_to(AUTO_ORDER)


def test_marking_handled_stores_the_note_and_needs_one(env, sims, stuck):
    _order_id, line_id = stuck('unconfirmed')
    with env() as e, pytest.raises(UserError, match='note'):
        line_of(e, line_id).action_mark_handled()
    with env() as e:
        line_of(e, line_id).action_mark_handled('门店已电话确认出餐')
    with env() as e:
        line = line_of(e, line_id)
        assert (line.is_handled, line.settle_note, line.detail_state) == (True, '门店已电话确认出餐', 'unconfirmed')
    assert not sims.agent.calls_to(AUTO_ORDER)


@pytest.mark.parametrize('detail_state, args, code, shown, placed', [
    ('fail', ['--retry'], 0, ': Waiting', 1),
    ('unconfirmed', ['--retry'], 1, 'check the agent first', 0),
    ('unconfirmed', ['--retry', '--not-at-agent'], 0, ': Waiting', 1),
    ('unconfirmed', ['--handled', '已退款'], 0, ': Sent, unconfirmed handled', 0),
    ('wait', ['--retry'], 1, 'has no failed or unconfirmed line', 0),
], ids=['retry', 'unconfirmed-refused', 'not-at-agent', 'handled', 'nothing-to-settle'])
def test_settle_lines_command(ruvo, env, sims, stuck, detail_state, args, code, shown, placed):
    order_id, _line_id = stuck(detail_state)
    with env() as e:
        name = e['sale.order'].browse(order_id).name
    done = ruvo('settle-lines', name, *args)
    assert done.returncode == code, done.stderr
    assert shown in (done.stdout if code == 0 else done.stderr)
    assert len(sims.agent.calls_to(AUTO_ORDER)) == placed
