"""What the agent's answer makes of a placed line: its dishes' results and pickup codes, or its failure.

``done_order`` asks the agent (``RUVO_Auto_GetDoneOrder``) about a line's uuid; ``LineResult`` reads
its answer; ``order_fail_push`` fails lines and logs which.
"""
import json

from .. import outside as requests
from ..api_log import create_api_log
from ..settings import setting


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


class LineResult:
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


def done_order(uuid, env):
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
        create_api_log(log_title='查询卡券后台下单结果', log_role='卡券', log=error, env=env)
        return None
    create_api_log(log_title='查询卡券后台下单结果', log_role='卡券', log=response, env=env)
    try:
        response.raise_for_status()
        answer = response.json()
        if answer['d']['code'] != 0:
            return None
        return answer, json.loads(answer['d']['data'])
    except (requests.exceptions.HTTPError, ValueError, KeyError, TypeError):
        return None
