"""Host module of CouponController: binds the names its source uses, then loads it."""
import json
import time

from odoo import http

from ..helpers import outside as requests
from ..helpers.agent.signing import agent_headers, agent_time
from ..helpers.pick_notice import pick_message
from ..helpers.record_ids import searchable_id
from ..helpers.replies import json_response
from ..helpers.settings import setting
from ..helpers.token import token_user
from ..helpers.wechat_app import wechat_app

import tessavin

# Binds CouponController in this module.
tessavin.load_coupon_controller_0(globals())
