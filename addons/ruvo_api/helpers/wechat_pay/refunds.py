"""Refunds at WeChat Pay: the request and its query."""
from urllib.parse import quote

from odoo.http import request

from ..effects import commit
from .amounts import fen, refund_fen
from .signing import call, notify_url, order_named, refusal

REFUNDS = '/v3/refund/domestic/refunds'
REFUND_AMOUNT_REFUSED = '退款金额无效'


def wx_api_refund_query(out_refund_no, env=None):
    """WeChat Pay's refund object of the refund ``out_refund_no`` (its ``status``), or a refusal
    (``RESOURCE_NOT_EXISTS``: it never made one under that number)."""
    return call('GET', f'{REFUNDS}/{quote(out_refund_no)}', env=env)


def wx_api_refund(out_refund_no, amount, transaction_id, out_trade_no, env=None):
    """Refund of ``amount`` yuan (text), or of the whole order when no amount is given.

    ``env`` is that of the request unless given (a staff refund from the operator command has no request).
    """
    env = env or request.env
    refund = refund_fen(amount) if amount else None
    if amount and refund is None:
        return refusal(REFUND_AMOUNT_REFUSED, {'amount': amount})
    total = fen(order_named(out_trade_no, env).amount)
    payload = {
        'transaction_id': transaction_id,
        'out_refund_no': out_refund_no,
        'notify_url': notify_url('/api/wechat_refund_notify'),
        'amount': {'refund': refund or total, 'total': total, 'currency': 'CNY'},
    }
    # The refund order is on record before WeChat Pay is asked to make it.
    commit(env)
    return call('POST', REFUNDS, payload, env=env)
