"""Host module of RuvoController: binds the names its source uses, then loads it.

The agent's store lists, hundreds of kilobytes, are parsed in C (``fast_json``);
its menus, as large, ``agent_menu`` reads for the items on sale.
"""
from collections import defaultdict

from odoo import http

from ..helpers import fast_json
from ..helpers import outside as requests
from ..helpers.agent import menu as agent_menu
from ..helpers.agent.login import with_renewed_token
from ..helpers.api_log import create_api_log
from ..helpers.menu_sync import MenuUnavailable, sync_local_menu
from ..helpers.replies import json_response
from ..helpers.settings import setting
from ..helpers.store_entries import STORE_TEXTS, store_entry
from ..helpers.store_hours import in_business_hours

import tessavin

# Binds RuvoController in this module.
tessavin.load_ruvo_controller_1(globals())
