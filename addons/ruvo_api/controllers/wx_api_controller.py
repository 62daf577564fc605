"""Host module of WxApiController: binds the names its source uses, then loads it."""
import base64
import hashlib
import json
import time

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from odoo import http
from odoo.http import request

from ..helpers.api_log import create_api_log
from ..helpers.effects import change_state
from ..helpers.placing import create_ruvo_order
from ..helpers.record_ids import searchable_id
from ..helpers.payment import MISMATCH_TITLE, payment_mismatch, record_payment, refund_cancelled
from ..helpers.replies import json_response
from ..helpers.settings import setting
from ..helpers.token import token_user
from ..helpers.wechat_app import wechat_app
from ..helpers.wechat_pay.payment import wx_api_payment
from ..helpers.wechat_pay.signing import APIV3_KEY, notification_is_genuine
from ..helpers.wechat_token import WeChatRefusal, shared_jsapi_ticket

import tessavin

# Binds WxApiController in this module.
tessavin.load_wx_api_controller_4(globals())
