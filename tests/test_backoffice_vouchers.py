"""Voiding vouchers and extending their validity, one by one or a whole batch: the one logic behind the back
office's buttons and the command."""
import datetime

import pytest
from odoo.exceptions import UserError


def coupons(e, *made):
    return e['ruvo.coupon'].browse([coupon.id for coupon in made])


@pytest.mark.parametrize('state, voidable', [('draft', True), ('exchange', True), ('done', False), ('void', False)])
def test_only_vouchers_still_usable_can_be_voided(env, make_coupon, state, voidable):
    coupon = make_coupon(state=state)
    with env() as e:
        if voidable:
            coupons(e, coupon).action_void()
        else:
            with pytest.raises(UserError, match='Only issued or redeemed vouchers can be voided'):
                coupons(e, coupon).action_void()
    with env() as e:
        assert coupons(e, coupon).state == ('void' if voidable else state)


def test_a_selection_with_a_spent_voucher_voids_none_of_it(env, make_coupon):
    usable, spent = make_coupon(code='USABLE000001'), make_coupon(code='SPENT0000001', state='done')
    with env() as e:
        with pytest.raises(UserError, match='SPENT0000001'):
            coupons(e, usable, spent).action_void()
    with env() as e:
        assert coupons(e, usable, spent).mapped('state') == ['draft', 'done']


def test_a_void_voucher_cannot_be_redeemed(api, env, user, make_coupon):
    coupon = make_coupon(code='VOIDED000001')
    with env() as e:
        coupons(e, coupon).action_void()
    reply = api.post('/api/post_exchange_coupon', data={'token': user.token, 'code': 'VOIDED000001'}).json()
    assert reply == {'code': 400, 'message': '兑换券不存在或已兑换'}


# The clock stands at 2024-03-01 20:00 in Shanghai (12:00 UTC) unless a case moves it.
@pytest.mark.parametrize('state, end_date, new_end, now, refusal', [
    ('draft', '2024-03-31', '2024-06-30', None, None),
    # no last day is the longest validity
    ('exchange', False, '2024-06-30', None, 'would shorten'),
    ('draft', '2024-03-31', '2024-03-31', None, None),
    ('draft', '2024-03-31', '2024-03-15', None, 'would shorten'),
    ('draft', '2024-02-10', '2024-02-29', None, 'already past'),
    # 01:00 on 1 March in Shanghai is still 29 February in UTC
    ('draft', '2024-02-10', '2024-02-29', datetime.datetime(2024, 2, 29, 17, 0), 'already past'),
    ('draft', '2024-02-10', '2024-03-01', datetime.datetime(2024, 2, 29, 17, 0), None),
    ('done', '2024-03-31', '2024-06-30', None, 'Only issued or redeemed vouchers can be extended'),
], ids=['later', 'no-last-day', 'same-day', 'shorter', 'past', 'past-in-shanghai', 'today-in-shanghai', 'spent'])
def test_extending_moves_the_last_day_later_only(env, make_coupon, clock, state, end_date, new_end, now, refusal):
    if now:
        clock.move_to(now.replace(tzinfo=datetime.timezone.utc))
    coupon = make_coupon(state=state, start_date='2024-01-01', end_date=end_date)
    new_end = datetime.date.fromisoformat(new_end)
    with env() as e:
        if refusal:
            with pytest.raises(UserError, match=refusal):
                coupons(e, coupon).extend_validity(new_end)
        else:
            coupons(e, coupon).extend_validity(new_end)
    with env() as e:
        stored = coupons(e, coupon).end_date
    kept = datetime.date.fromisoformat(end_date) if end_date else False
    assert stored == (kept if refusal else new_end)


def test_the_extend_dialog_extends_the_vouchers_it_was_opened_on(env, make_coupon, clock):
    chosen = [make_coupon(end_date='2024-03-31') for _ in range(2)]
    other = make_coupon(end_date='2024-03-31')
    with env() as e:
        opened = coupons(e, *chosen).action_open_extend()
        assert (opened['res_model'], opened['target']) == ('ruvo.coupon.extend', 'new')
        dialog = e[opened['res_model']].with_context(**opened['context']).create(
            {'end_date': datetime.date(2024, 12, 31)})
        assert dialog.action_apply() == {'type': 'ir.actions.act_window_close'}
    with env() as e:
        assert coupons(e, *chosen).mapped('end_date') == [datetime.date(2024, 12, 31)] * 2
        assert coupons(e, other).end_date == datetime.date(2024, 3, 31)


def test_the_extend_dialog_is_not_opened_on_a_spent_voucher(env, make_coupon):
    spent = make_coupon(code='SPENT0000001', state='done')
    with env() as e:
        with pytest.raises(UserError, match='Only issued or redeemed vouchers can be extended: SPENT0000001'):
            coupons(e, spent).action_open_extend()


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
