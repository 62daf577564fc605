from . import ruvo_coupon_choice
from . import ruvo_coupon_extend
from . import ruvo_coupon_void
from . import sale_order_refund
