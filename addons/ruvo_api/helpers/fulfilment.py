"""What follows the agent's answer for a line: its failure, its display text and the pickup notice."""
import json

from odoo import http

from . import outside as requests
from .api_log import create_api_log
from .settings import setting
from .wechat_token import WeChatRefusal, access_token, with_access_token

LINE_TEXTS = {
    'success': '下单成功，请凭取餐码取餐',
    'fail': '下单失败，请联系门店处理',
    'cancel': '订单已取消',
    'unconfirmed': '下单结果待门店确认',
}
WAITING_TEXT = '餐厅备餐中，请稍候'
NOT_PLACED_TEXT = '等待下单'
PICKUP_OPENING = '尊敬的用户，您的美食下单完成，请前往餐厅初始取餐码取餐。'


def order_fail_push(rec, sale_order_id):
    """Marks the lines ``rec`` (one or many) of the order ``sale_order_id`` as failed, and logs which ones."""
    rec.write({'detail_state': 'fail'})
    for line in rec:
        create_api_log(
            log_title='卡券明细下单失败',
            log_role='卡券下单失败',
            log=f'订单 {sale_order_id.name} 的明细 {line.id}（{line.product_id.name}）下单失败',
            env=line.env,
        )


class Outcome:
    """What the agent's answer makes of one line, its per-dish results taken in their order.

    ``state``: "success" or "fail" after the last dish that placed or failed ("wait" when none
    did); ``placed``: the last placed dish's decoded result (``orderNumber``, ``phone``), or
    None; ``pick_codes``: the codes of the placed dishes; ``result``: what the line keeps
    of a failure (the whole answer when no dish came, else the per-dish results), or None.
    """

    def __init__(self, answer, dishes):
        self.state, self.placed, self.pick_codes, self.result = 'wait', None, [], None
        if not dishes:
            self.state, self.result = 'fail', json.dumps(answer, ensure_ascii=False)
        for dish in dishes:
            code, result = dish['code'], dish['result']
            if code == 0 and result:
                self.placed = json.loads(result)
                self.pick_codes.append(self.placed['orderNumber'])
                self.state = 'success'
            elif code != 0 and self.state != 'fail':
                self.state, self.result = 'fail', json.dumps(dishes, ensure_ascii=False)


def done_order(uuid):
    """The agent's answer about the automatic order ``uuid`` and its dishes; None when it gave none.

    A failed call or an answer that is not the agent's form is logged: the line
    keeps waiting and is asked about again at the next poll.
    """
    try:
        response = requests.post(
            setting('auto_order_url') + '/Core.asmx/RUVO_Auto_GetDoneOrder',
            json={'uuid': uuid},
            timeout=setting('outside_timeout'),
        )
    except requests.RequestException as error:
        create_api_log(log_title='查询卡券后台下单结果', log_role='卡券', log=error)
        return None
    create_api_log(log_title='查询卡券后台下单结果', log_role='卡券', log=response)
    try:
        response.raise_for_status()
        answer = response.json()
        if answer['d']['code'] != 0:
            return None
        return answer, json.loads(answer['d']['data'])
    except (requests.exceptions.HTTPError, ValueError, KeyError, TypeError):
        return None


def get_error_message(rec):
    """The short text the front-end shows for the line ``rec``."""
    if rec.detail_state == 'wait':
        return WAITING_TEXT if rec.uuid else NOT_PLACED_TEXT
    return LINE_TEXTS[rec.detail_state]


def prepare_pick_messages():
    """Fetches WeChat's access token now if the pickup notices about to go need a new one.

    It is then stored with the pickup codes, in the transaction committed before the
    first notice: the notices write nothing a concurrent request could make fail, so
    the request is not run again halfway through them (its rerun would find the codes
    kept and send the rest never). A token WeChat does not give now is asked for by
    each notice, which logs the failure.
    """
    try:
        access_token(http.request.env)
    except (requests.RequestException, ValueError, WeChatRefusal):
        return  # each notice asks for it again, and logs what WeChat answers


def post_pick_message(openid, store_name, out_trade_no, pick_code, pick_type, create_date, phone):
    """Sends the user the pickup notice of one line; WeChat's answer, or None when WeChat failed us.

    ``pick_code`` is the list notation of the line's codes ("['A1024', 'A1025']"),
    shown without its quotes. The template has no place for ``phone``.
    A notice that cannot be sent is logged, and does not hold up the pickup codes.
    """
    message = {
        'touser': openid,
        'template_id': setting('pick_template_id'),
        'url': '',
        'data': {
            'first': {'value': PICKUP_OPENING},
            'keyword1': {'value': store_name},
            'keyword2': {'value': out_trade_no},
            'keyword3': {'value': pick_code.replace("'", '')},
            'keyword4': {'value': pick_type},
            'keyword5': {'value': create_date},
        },
    }

    def send(access_token):
        return requests.post(
            setting('wechat_api_url') + '/cgi-bin/message/template/send',
            params={'access_token': access_token},
            data=json.dumps(message),
            headers={'Content-Type': 'application/json'},
            timeout=setting('outside_timeout'),
        ).json()

    try:
        answer = with_access_token(http.request.env, send)
    except (requests.RequestException, ValueError, WeChatRefusal) as error:
        create_api_log(log_title='取餐通知发送失败', log_role='微信', log=error)
        return None
    if answer.get('errcode'):
        create_api_log(log_title='取餐通知发送失败', log_role='微信', log=answer)
    return answer
