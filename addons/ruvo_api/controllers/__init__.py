from . import coupon_controller
from . import ruvo_controller
from . import order_controller
from . import user_controller
from . import wx_api_controller
from . import api_contract
