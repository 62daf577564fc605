from . import test_country
from . import test_tag
from . import test_partner
from . import test_order
from . import test_order_report
from . import test_tag_choice
