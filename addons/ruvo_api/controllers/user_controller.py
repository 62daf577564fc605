"""Host module of UserController: binds the names its source uses, then loads it."""
from odoo import http

from ..helpers import outside as requests
from ..helpers.replies import json_response
from ..helpers.settings import setting
from ..helpers.sign_in import sign_in_grant
from ..helpers.token import create_user_once, generate_token, token_user, validate_token
from ..helpers.wechat_app import wechat_app

import tessavin

# Binds UserController in this module.
tessavin.load_user_controller_3(globals())
