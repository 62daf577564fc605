{
    'name': 'Ruvo API',
    'summary': 'Voucher redemption and meal ordering for the ruvo stores, served to a WeChat front-end',
    'version': '16.0.1.0.0',
    'category': 'Sales',
    'license': 'LGPL-3',
    'depends': ['base'],
    # tessavin, the compiled controllers, is installed beside them (it needs nothing at run time).
    'external_dependencies': {'python': ['tessavin', 'geopy', 'cryptography', 'requests', 'pytz', 'jsonschema', 'orjson', 'msgspec']},
    # Odoo's Sales app defines sale.order and sale.order.line too: the two cannot share a database.
    'excludes': ['sale'],
    'data': [
        'security/ruvo_security.xml',
        'security/ir.model.access.csv',
        'data/ir_sequence.xml',
        'data/api_config.xml',
        'views/api_log_views.xml',
        'views/config_views.xml',
        'views/ruvo_coupon_views.xml',
        'views/ruvo_product_views.xml',
        'views/sale_order_views.xml',
        'report/ruvo_sales_report_views.xml',
        'views/menus.xml',
    ],
    'demo': [
        'demo/api_config.xml',
        'demo/keyword_config.xml',
        'demo/account_config.xml',
        'demo/ruvo_product.xml',
        'demo/ruvo_coupon.xml',
    ],
    'installable': True,
    'application': False,
}
