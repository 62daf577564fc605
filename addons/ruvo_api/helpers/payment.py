"""An order's payment as WeChat Pay reports it: checked, recorded once, closed or refunded.

A payment reaches the service by the payment notification or by the query the
order list makes before it cancels a stale draft. Either way it is recorded
only when it is this order's, committed before anything follows from it.
"""
from odoo import fields

from .agent import create_ruvo_order
from .api_log import create_api_log
from .effects import change_state, commit
from .settings import setting
from .wechat_pay import fen, wx_api_close, wx_api_query

MISMATCH_TITLE = '支付通知不符'
# WeChat Pay's answer to a query or close of an order it never had.
UNKNOWN_ORDER = 'ORDER_NOT_EXIST'


def payment_mismatch(order, transaction):
    """The fields of a WeChat Pay transaction object that do not fit ``order``; empty when it is its payment."""
    app_id = order.env['api.config'].sudo().search([('name', '=', 'wxapi')], limit=1).app_id
    amount = transaction.get('amount')
    found = {
        'out_trade_no': transaction.get('out_trade_no'),
        'amount.total': amount.get('total') if isinstance(amount, dict) else None,
        'mchid': transaction.get('mchid'),
        'appid': transaction.get('appid'),
    }
    expected = {'out_trade_no': order.name, 'amount.total': fen(order.amount),
                'mchid': setting('merchant_id'), 'appid': app_id}
    return [key for key in expected if found[key] != expected[key]]


def record_payment(order, transaction_id):
    """Records the payment of ``order``, committed: it is on record whatever follows."""
    # Should the full write fail, the payment is still recorded, without its time.
    try:
        with order.env.cr.savepoint():
            order.write({'transaction_id': transaction_id, 'is_paid': True, 'pay_time': fields.Datetime.now()})
    except Exception:
        order.write({'transaction_id': transaction_id, 'is_paid': True})
    commit(order.env)


def refund_cancelled(order):
    """Refunds in full a payment that came for a cancelled order (its refund order is committed first)."""
    result = order._refund()
    create_api_log(log_title='已取消订单收到支付，全额退款', log_role='微信', log=result)
    return result


def settle_stale_draft(order):
    """Asks WeChat Pay about a stale draft that has a prepayment; true once it can no longer be paid.

    A payment WeChat Pay holds is recorded and the order placed instead. An
    unpaid order is closed at WeChat Pay first. When WeChat Pay does not
    answer, the draft stays as it is until the next time.
    """
    queried = wx_api_query(order.name, order.env)
    create_api_log(log_title='查询微信支付订单', log_role='微信', log=queried)
    if queried['code'] != 200:
        return queried['data'].get('code') == UNKNOWN_ORDER
    transaction = queried['data']
    if transaction.get('trade_state') == 'SUCCESS':
        if payment_mismatch(order, transaction):
            create_api_log(log_title=MISMATCH_TITLE, log_role='微信', log=transaction)
        else:
            record_payment(order, transaction.get('transaction_id'))
            if change_state(order, 'state', 'draft', 'paid'):
                create_ruvo_order(order)
        return False
    closed = wx_api_close(order.name, order.env)
    create_api_log(log_title='关闭微信支付订单', log_role='微信', log=closed)
    return closed['code'] == 200 or closed['data'].get('code') == UNKNOWN_ORDER
