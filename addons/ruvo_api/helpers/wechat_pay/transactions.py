"""An order's transaction at WeChat Pay, by its merchant number: its query and its close."""
from urllib.parse import quote

from ..settings import setting
from .signing import call


def wx_api_query(out_trade_no, env=None):
    """WeChat Pay's transaction object of the order ``out_trade_no`` (its ``trade_state``, ...)."""
    return call('GET', f'/v3/pay/transactions/out-trade-no/{quote(out_trade_no)}?mchid={setting("merchant_id")}',
                env=env)


def wx_api_close(out_trade_no, env=None):
    """Closes the order ``out_trade_no`` at WeChat Pay: it can no longer be paid."""
    return call('POST', f'/v3/pay/transactions/out-trade-no/{quote(out_trade_no)}/close',
                {'mchid': setting('merchant_id')}, env=env)
