"""The pickup notice of a line whose codes came: a WeChat template message.

A pickup notice is an outside call of its own (``helpers.effects``), recorded once per
line (its key) in the transaction that keeps the line's codes, and sent after it commits.
WeChat has no query for a template message: a notice whose answer was lost is left to
staff, never sent twice. A notice WeChat answered with an error code, or with an HTTP
server error (its API reports what it did in ``errcode``; a 5xx comes from in front of
it, the message unsent), is sent again by the scheduler.
"""
import json

from . import outside as requests
from .api_log import create_api_log
from .effects import DONE, RETRY, UNKNOWN, CallKind, Outcome, call_kind, record_call
from .settings import setting
from .wechat_token import WeChatRefusal, access_token, with_access_token

PICKUP_OPENING = '尊敬的用户，您的美食下单完成，请前往餐厅初始取餐码取餐。'


def prepare_pick_messages(env):
    """Fetches WeChat's access token now if the pickup notices about to go need a new one.

    It is then stored with the pickup codes, in the transaction committed before the
    first notice, so the notices write nothing a concurrent request could make fail.
    A token WeChat does not give now is asked for by each notice, which logs the failure.
    """
    try:
        access_token(env)
    except (requests.RequestException, ValueError, WeChatRefusal):
        return  # each notice asks for it again, and logs what WeChat answers


def pick_message(openid, store_name, out_trade_no, pick_code, pick_type, create_date):
    """The template message of a pickup notice; ``pick_code`` is the list notation of the line's codes
    ("['A1024', 'A1025']"), shown without its quotes."""
    return {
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


def send_template(env, message):
    """WeChat's answer to the template message ``message``; raises what the call or the token raised."""
    def send(access_token):
        response = requests.post(
            setting('wechat_api_url') + '/cgi-bin/message/template/send',
            params={'access_token': access_token},
            data=json.dumps(message),
            headers={'Content-Type': 'application/json'},
            timeout=setting('outside_timeout'),
        )
        response.raise_for_status()
        return response.json()
    return with_access_token(env, send)


def record_pick_notice(line, notice):
    """Records the pickup notice of ``line`` (the keywords of ``pick_message``, and the phone), once per line."""
    return record_call(line.env, 'pick_notice', notice, key=f'pick_notice:{line.id}', line_id=line.id,
                       sale_order_id=line.sale_order_id.id)


@call_kind
class PickNotice(CallKind):
    """The pickup notice of a line, a WeChat template message."""

    name, label = 'pick_notice', 'WeChat: pickup notice'

    def send(self, call):
        notice = json.loads(call.payload)
        notice.pop('phone', None)
        env = call.env
        try:
            access_token(env)
        except (requests.RequestException, ValueError, WeChatRefusal) as error:
            # no notice went out without a token
            create_api_log(log_title='取餐通知发送失败', log_role='微信', log=error, env=env)
            return Outcome(RETRY, f'{type(error).__name__}: {error}')
        try:
            answer = send_template(env, pick_message(**notice))
        except (requests.RequestException, ValueError, WeChatRefusal) as error:
            create_api_log(log_title='取餐通知发送失败', log_role='微信', log=error, env=env)
            lost = not (isinstance(error, (requests.exceptions.HTTPError, WeChatRefusal)) or requests.never_reached(error))
            return Outcome(UNKNOWN if lost else RETRY, f'{type(error).__name__}: {error}')
        if answer.get('errcode'):
            create_api_log(log_title='取餐通知发送失败', log_role='微信', log=answer, env=env)
            return Outcome(RETRY, answer)
        return Outcome(DONE, answer)
