"""Why a line failed, in words a customer reads: taken from what the agent answered for it (its ``result``)."""
import json
import re

NOT_SENT = '订单未能发送到门店'
NO_DISH = '门店没有回复这份餐品的出餐结果'
REFUSED = '门店未能接单'
# The agent's own words are shown when they are a short Chinese sentence, nothing that reads like a dump.
PLAIN_WORDS = re.compile(r'[\u4e00-\u9fff][^{}\[\]<>"\\\x00-\x1f]{0,39}')
REASON_KEYS = ('msg', 'message', 'reason', 'errmsg', 'error')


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
