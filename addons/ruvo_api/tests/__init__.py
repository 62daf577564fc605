from . import test_attention
from . import test_coupon_batch
from . import test_install
from . import test_orders
from . import test_sales_report
