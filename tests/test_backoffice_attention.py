"""What needs staff's attention, each with its reason, and the batches' counts and whole-batch actions."""
import pytest

from odoo.exceptions import UserError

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


def test_a_pickup_notice_that_failed_needs_attention(env):
    with env() as e:
        entry = e['api.log'].create({'title': '取餐通知发送失败', 'role': '微信', 'text': '{"errcode": 43004}'})
        e['api.log'].create({'title': '取餐通知', 'role': '微信', 'text': '{"errcode": 0}'})
        [row] = e['ruvo.attention'].search([('reason', '=', 'notice_unsent')])
        assert (row.api_log_id, row.action_open()['res_model']) == (entry, 'api.log')


@pytest.fixture
def batch(env, make_coupon, make_product, user, clock):
    """Batch B1 on 1 March 2024 (Shanghai): 2 issued (1 expired), 1 redeemed, 1 spent, 1 void."""
    product = make_product()
    for state, held, end in [('draft', False, '2024-12-31'), ('draft', False, '2024-02-01'),
                             ('exchange', True, '2024-12-31'), ('done', True, '2024-12-31'),
                             ('void', False, '2024-12-31')]:
        make_coupon(batch='B1', product_id=product.id, state=state, user=user if held else None, end_date=end)
    make_coupon(batch='B2', product_id=product.id)
    with env() as e:
        return e['ruvo.coupon.batch'].search([('name', '=', 'B1')]).id


COUNTS = ['coupon_count', 'issued_count', 'redeemed_count', 'spent_count', 'void_count', 'expired_count', 'open_count']


def test_a_batch_counts_its_vouchers_by_state(env, batch):
    with env() as e:
        record = e['ruvo.coupon.batch'].browse(batch)
        assert [record[name] for name in COUNTS] == [5, 2, 1, 1, 1, 1, 3]
        assert record.end_date.isoformat() == '2024-12-31' and e['ruvo.coupon.batch'].search_count([]) == 2


@pytest.mark.parametrize('method, model, values, summary, states, extended', [
    ('action_open_void', 'ruvo.coupon.void', {}, '3 vouchers of batch B1',
     ['done', 'void', 'void', 'void', 'void'], False),
    ('action_open_extend', 'ruvo.coupon.extend', {'end_date': '2025-06-30'}, '3 vouchers of batch B1',
     ['done', 'draft', 'draft', 'exchange', 'void'], {'2024-12-31', '2025-06-30'}),
])
def test_batch_buttons_act_on_its_usable_vouchers_after_saying_how_many(env, batch, method, model, values, summary,
                                                                         states, extended):
    with env() as e:
        action = getattr(e['ruvo.coupon.batch'].browse(batch), method)()
        assert action['res_model'] == model
        dialog = e[model].with_context(**action['context']).create(values)
        assert (dialog.coupon_count, dialog.summary) == (3, summary)
        dialog.action_apply()
        record = e['ruvo.coupon.batch'].browse(batch)
        assert sorted(record.coupon_ids.mapped('state')) == states
        assert e['ruvo.coupon'].search_count([('batch', '=', 'B2'), ('state', '=', 'draft')]) == 1
        if extended:
            usable = record.coupon_ids.filtered(lambda coupon: coupon.state in ('draft', 'exchange'))
            assert {day.isoformat() for day in usable.mapped('end_date')} == {'2025-06-30'}
            assert record.end_date.isoformat() == '2025-06-30'


def test_a_batch_with_nothing_usable_opens_no_dialog(env, batch):
    with env() as e:
        record = e['ruvo.coupon.batch'].browse(batch)
        record.coupon_ids.filtered(lambda coupon: coupon.state in ('draft', 'exchange')).action_void()
        with pytest.raises(UserError, match='No voucher is still usable here'):
            record.action_open_void()
