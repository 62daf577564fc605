"""An order's payment as WeChat Pay reports it: checked, recorded once, closed or refunded.

A payment reaches the service by the payment notification or by the query the
scheduler makes before it cancels a stale draft (``stale_drafts``). Either way it is recorded
only when it is this order's, committed before anything follows from it.
"""
from odoo import fields

from .api_log import create_api_log
from .effects import commit
from .settings import setting
from .wechat_app import wechat_app
from .wechat_pay.amounts import fen

MISMATCH_TITLE = '支付通知不符'
# WeChat Pay's answer to a query or close of an order it never had.
UNKNOWN_ORDER = 'ORDER_NOT_EXIST'


def payment_mismatch(order, transaction):
    """The fields of a WeChat Pay transaction object that do not fit ``order``; empty when it is its payment."""
    app_id = wechat_app(order.env).app_id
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
