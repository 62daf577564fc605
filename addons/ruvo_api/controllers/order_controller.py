"""Host module of OrderController: binds the names its source uses, then loads it."""
import json
from datetime import timedelta

from odoo import http
from odoo.http import request

from ..helpers.agent import create_ruvo_order
from ..helpers.api_log import clipped_report, create_api_log
from ..helpers.basket import basket_error, spending_error, voucher_error
from ..helpers.line_texts import fail_reason, get_error_message
from ..helpers.pickup import poll_order
from ..helpers.replies import json_response
from ..helpers.settings import setting
from ..helpers.store_hours import closed_store_error
from ..helpers.token import UNAUTHORIZED, token_user, users_order, validate_token

import tessavin

# Binds OrderController in this module.
tessavin.load_order_controller_2(globals())
