"""Host module of OrderController: binds the names its source uses, then loads it."""
import datetime
import json
from datetime import timedelta

from odoo import http
from odoo.http import request

from ..helpers import outside as requests
from ..helpers.agent import create_ruvo_order
from ..helpers.api_log import create_api_log
from ..helpers.fulfilment import get_error_message, order_fail_push, post_pick_message
from ..helpers.replies import json_response
from ..helpers.settings import setting

import tessavin

# Binds OrderController in this module.
tessavin.load_order_controller_2(globals())
