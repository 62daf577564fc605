from . import test_attention
from . import test_coupon_batch
from . import test_orders
