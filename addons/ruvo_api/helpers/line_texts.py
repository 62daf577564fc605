"""What the customer reads about a line: the short text of its state, and why it failed, taken from what
the agent answered for it (its ``result``)."""
import json
import re

LINE_TEXTS = {
    'success': '下单成功，请凭取餐码取餐',
    'fail': '下单失败，请联系门店处理',
    'cancel': '订单已取消',
    'unconfirmed': '下单结果待门店确认',
}
WAITING_TEXT = '餐厅备餐中，请稍候'
NOT_PLACED_TEXT = '等待下单'
NOT_SENT = '订单未能发送到门店'
NO_DISH = '门店没有回复这份餐品的出餐结果'
REFUSED = '门店未能接单'
# The agent's own words are shown when they are a short Chinese sentence, nothing that reads like a dump.
PLAIN_WORDS = re.compile(r'[\u4e00-\u9fff][^{}\[\]<>"\\\x00-\x1f]{0,39}')
REASON_KEYS = ('msg', 'message', 'reason', 'errmsg', 'error')


def get_error_message(rec):
    """The short text the front-end shows for the line ``rec``."""
    if rec.detail_state == 'wait':
        return WAITING_TEXT if rec.uuid else NOT_PLACED_TEXT
    return LINE_TEXTS[rec.detail_state]


def fail_reason(line):
    """The reason shown for the failed line ``line``; False for a line that did not fail."""
    if line.detail_state != 'fail':
        return False
    if not line.uuid:
        return NOT_SENT
    answer = decoded(line.result)
    if isinstance(answer, list):
        # The per-dish results: the first dish that did not place says why.
        failed = next((dish for dish in answer if isinstance(dish, dict) and dish.get('code') != 0), {})
        return plain(said(failed.get('result'))) or REFUSED
    if isinstance(answer, dict) and isinstance(answer.get('d'), dict):
        # A whole answer of the agent: kept when it listed no dish at all, or when it refused the line.
        reply = answer['d']
        if reply.get('code') == 0 and decoded(reply.get('data')) == []:
            return NO_DISH
        return plain(said(reply.get('data'))) or REFUSED
    return plain(said(line.result)) or REFUSED


def decoded(text):
    """``text`` decoded as JSON, or None."""
    try:
        return json.loads(text) if isinstance(text, str) else None
    except ValueError:
        return None


def said(value):
    """The words in an agent's answer: a text, or the message of an object (either maybe as JSON text)."""
    if isinstance(value, str):
        inner = decoded(value)
        return said(inner) if isinstance(inner, (str, dict)) else value
    if isinstance(value, dict):
        return next((value[key] for key in REASON_KEYS if isinstance(value.get(key), str)), None)
    return None


def plain(text):
    """``text`` trimmed, when it reads as plain Chinese words; else None."""
    text = text.strip() if isinstance(text, str) else ''
    return text if PLAIN_WORDS.fullmatch(text) else None
