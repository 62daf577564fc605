"""What the agent's automatic ordering signs and stamps its requests with: the MD5 headers of
``ruvoautoorder.aspx`` (and of the agent's login), and the time as the agent reads it."""
import hashlib
import time

from ..local_time import local_now
from ..settings import setting


def agent_headers():
    """The signed headers of ``ruvoautoorder.aspx``: ``token``, ``ts`` and ``sn``."""
    ts = str(int(time.time()))
    account = setting('agent_account')
    signed = '#'.join([account, ts, setting('agent_secret'), setting('agent_constant'), account])
    return {'token': hashlib.md5(signed.encode('utf-8')).hexdigest(), 'ts': ts, 'sn': '1'}


def agent_time():
    """The current time as the agent reads it: Asia/Shanghai, "%Y-%m-%d %H:%M:%S"."""
    return local_now().strftime('%Y-%m-%d %H:%M:%S')
