from . import ruvo_sales_report
