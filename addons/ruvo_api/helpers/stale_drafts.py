"""Stale unpaid drafts: cancelled by the scheduler, their vouchers given back, once WeChat Pay can no
longer take their payment.

A draft unpaid ``stale_draft_minutes`` (a setting) after its creation is cancelled at once when it
never had a prepayment. One with a prepayment is asked about first: a payment WeChat Pay holds is recorded
and the order placed instead; an unpaid one is closed at WeChat Pay through an outside call
(``helpers.effects``, one close per order), and cancelled once WeChat Pay confirmed the close.
A close WeChat Pay did not confirm is sent again: closing twice closes once.
"""
import json
from datetime import timedelta

from odoo import fields

from .api_log import create_api_log
from .effects import (DONE, REFUSED, RETRY, CallKind, Outcome, call_kind, change_state, commit, each_committed,
                      record_call, send_call)
from .payment import MISMATCH_TITLE, UNKNOWN_ORDER, payment_mismatch, record_payment
from .placing import create_ruvo_order
from .settings import setting
from .wechat_pay.transactions import wx_api_close, wx_api_query

BATCH = 50  # drafts a run of the scheduler takes
# WeChat Pay's refusals of a close: the order is closed already; it was paid
ORDER_CLOSED, ORDER_PAID = 'ORDER_CLOSED', 'ORDERPAID'
# a close in one of these is under way: its draft is the close's
OPEN_STATES = ('outgoing', 'sending', 'retry', 'unknown')


def stale_after():
    """How long after its creation an unpaid draft is stale: cancelled, and no longer payable."""
    return timedelta(minutes=setting('stale_draft_minutes'))


def cancel_draft(order):
    """Cancels the unpaid draft ``order`` and gives its vouchers back; false when it was no longer a draft."""
    if order.is_paid or not change_state(order, 'state', 'draft', 'cancel'):
        return False
    order.line_ids.mapped('coupon_ids')._give_back()
    order.line_ids.write({'detail_state': 'cancel'})
    return True


def settle_stale_draft(order):
    """Cancels a stale draft, or asks WeChat Pay about its prepayment and closes it (see the module's text)."""
    env = order.env
    if not order.prepay_id:
        cancel_draft(order)
        return
    queried = wx_api_query(order.name, env)
    create_api_log(log_title='查询微信支付订单', log_role='微信', log=queried, env=env)
    if queried['code'] != 200:
        if queried['data'].get('code') == UNKNOWN_ORDER:
            cancel_draft(order)
        return
    transaction = queried['data']
    if transaction.get('trade_state') == 'SUCCESS':
        if payment_mismatch(order, transaction):
            create_api_log(log_title=MISMATCH_TITLE, log_role='微信', log=transaction, env=env)
        else:
            record_payment(order, transaction.get('transaction_id'))
            if change_state(order, 'state', 'draft', 'paid'):
                create_ruvo_order(order)
        return
    close = record_call(env, 'pay_close', {'out_trade_no': order.name}, key=f'pay_close:{order.id}',
                        sale_order_id=order.id)
    commit(env)
    if close:
        send_call(close)


def cancel_stale_drafts(env):
    """The scheduler's run: the ``BATCH`` oldest stale unpaid drafts without a close under way, one by one
    (a draft whose close WeChat Pay refused is asked about again: it was paid)."""
    closing = env['ruvo.outside.call'].sudo().search(
        [('kind', '=', 'pay_close'), ('state', 'in', OPEN_STATES)]).mapped('sale_order_id')
    drafts = env['sale.order'].sudo().search([
        ('state', '=', 'draft'), ('is_paid', '=', False), ('id', 'not in', closing.ids),
        ('create_date', '<', fields.Datetime.now() - stale_after())], order='id', limit=BATCH)
    each_committed(env, drafts, settle_stale_draft)


@call_kind
class PayClose(CallKind):
    """WeChat Pay's close of an unpaid order: it can no longer be paid."""

    name, label = 'pay_close', 'WeChat Pay: close the unpaid order'
    resend_unknown = True

    def claim(self, call):
        order = call.sale_order_id
        return order.state == 'draft' and not order.is_paid

    def send(self, call):
        closed = wx_api_close(json.loads(call.payload)['out_trade_no'], call.env)
        create_api_log(log_title='关闭微信支付订单', log_role='微信', log=closed, env=call.env)
        code = closed['data'].get('code')
        if closed['code'] == 200 or code in (UNKNOWN_ORDER, ORDER_CLOSED):
            return Outcome(DONE, closed)
        # Anything but a payment made is worth closing again.
        return Outcome(REFUSED if code == ORDER_PAID else RETRY, closed)

    def done(self, call, answer):
        cancel_draft(call.sale_order_id)
