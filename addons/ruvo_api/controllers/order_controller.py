"""Host module of OrderController: binds the names its source uses, then loads it."""
import json

from odoo import http
from odoo.http import request

from ..helpers.api_log import clipped_report, create_api_log
from ..helpers.basket import basket_refusal
from ..helpers.basket_order import order_from_basket
from ..helpers.fulfilment_poll import poll_order
from ..helpers.order_entries import DETAIL_LINE_KEYS, POLLED_LINE_KEYS, ListedOrder, line_entry, order_header
from ..helpers.placing import create_ruvo_order
from ..helpers.replies import json_response
from ..helpers.token import UNAUTHORIZED, token_user, users_order, validate_token

import tessavin

# Binds OrderController in this module.
tessavin.load_order_controller_2(globals())
