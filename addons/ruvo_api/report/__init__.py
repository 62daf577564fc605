from . import ruvo_sales_report
from . import ruvo_attention
