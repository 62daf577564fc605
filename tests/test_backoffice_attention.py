"""What needs staff's attention, each with its reason."""
import pytest


PAID = {'is_paid': True, 'transaction_id': '4200000001202402190000000001'}


@pytest.mark.parametrize('order, lines, refunded_fen, reasons', [
    ({'state': 'fail', **PAID}, [('fail', False)], 0, ['fail_unrefunded']),
    # refunded in part: something is still owed
    ({'state': 'fail', **PAID}, [('fail', False)], 500, ['fail_unrefunded']),
    ({'state': 'fail', **PAID}, [('fail', False)], 2000, []),
    # settled by hand
    ({'state': 'fail', **PAID}, [('fail', True)], 0, []),
    # vouchers alone paid for it: nothing to refund
    ({'state': 'fail', 'is_paid': False}, [('fail', False)], 0, []),
    ({'state': 'paid', **PAID}, [('unconfirmed', False), ('wait', False)], 0, ['unconfirmed']),
    ({'state': 'paid', **PAID}, [('unconfirmed', True)], 0, []),
    ({'state': 'fail', **PAID}, [('fail', False), ('unconfirmed', False)], 0, ['fail_unrefunded', 'unconfirmed']),
    ({'state': 'done', **PAID}, [('success', False)], 0, []),
])
def test_orders_that_need_attention_say_why(env, make_order, order, lines, refunded_fen, reasons):
    made = make_order(lines=[{'unit_price': 10.0, 'quantity': 2 if n == 0 else 1, 'detail_state': state,
                              'is_handled': handled} for n, (state, handled) in enumerate(lines)], **order)
    with env() as e:
        e['sale.order'].browse(made.id).write({'refunded_fen': refunded_fen})
        rows = e['ruvo.attention'].search([('sale_order_id', '=', made.id)])
        assert sorted(rows.mapped('reason')) == reasons
        assert e['ruvo.attention'].search_count([('reason', 'in', reasons)]) == len(reasons)
        for row in rows:
            assert row.action_open()['res_id'] == made.id


@pytest.mark.parametrize('state, listed', [('refused', True), ('exception', True), ('retry', False), ('done', False)])
def test_a_pickup_notice_that_was_not_sent_needs_attention(env, make_order, state, listed):
    made = make_order(state='done', is_paid=True, lines=[{'unit_price': 10.0, 'detail_state': 'success'}] * 2)
    with env() as e:
        order = e['sale.order'].browse(made.id)
        for line in order.line_ids:
            e['ruvo.outside.call'].create({'kind': 'pick_notice', 'state': state, 'sale_order_id': order.id,
                                           'line_id': line.id, 'key': f'pick_notice:{line.id}'})
        rows = e['ruvo.attention'].search([('reason', '=', 'notice_unsent')])
        # one row a notice: an order with two lines unnotified is listed twice
        assert rows.mapped('sale_order_id').ids == ([made.id] if listed else []) and len(rows) == 2 * listed


@pytest.mark.parametrize('state, listed', [('unknown', True), ('abnormal', True), ('draft', False), ('done', False),
                                           ('fail', False)])
def test_a_refund_whose_outcome_is_not_settled_needs_attention(env, make_order, state, listed):
    made = make_order(state='fail', is_paid=True, lines=[{'unit_price': 10.0, 'detail_state': 'fail'}])
    with env() as e:
        e['sale.refund.order'].create({'sale_order_id': made.id, 'amount': 10.0, 'state': state})
        rows = e['ruvo.attention'].search([('reason', '=', 'refund_unsettled')])
        assert rows.mapped('sale_order_id').ids == ([made.id] if listed else [])
