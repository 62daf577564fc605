"""Daily sales: one row a sold order, from an SQL view, for the pivot and graph views and ``ruvo report sales``."""
from odoo import fields, models, tools

from ..helpers.local_time import local_day_sql

# An order counts as a sale once it is paid or placed (a voucher-only order is placed unpaid).
SOLD_STATES = ('paid', 'pick', 'done', 'fail')


class RuvoSalesReport(models.Model):
    _name = 'ruvo.sales.report'
    _description = 'Daily sales'
    _auto = False
    _order = 'day desc, store_name, id'

    sale_order_id = fields.Many2one('sale.order', string='Order', readonly=True)
    day = fields.Date(readonly=True, help='Local (Asia/Shanghai) day the order was made')
    store_name = fields.Char(string='Store', readonly=True)
    order_count = fields.Integer(string='Orders', readonly=True)
    units = fields.Integer(readonly=True)
    amount_paid = fields.Float(string='Paid', readonly=True, help='Line totals of a paid order, in yuan')
    amount_refunded = fields.Float(string='Refunded', readonly=True,
                                   help='Refunded or being refunded of the order, in yuan')
    amount_to_refund = fields.Float(string='To refund', readonly=True,
                                    help='What is left to refund of a paid order that failed, in yuan')
    amount_net = fields.Float(string='Net', readonly=True,
                              help='Paid less refunded and less what is left to refund, in yuan')

    def init(self):
        tools.drop_view_if_exists(self.env.cr, self._table)
        self.env.cr.execute(f'CREATE VIEW {self._table} AS {self._query()}')

    def _query(self):
        # an order's amount is the sum of its lines' quantity × unit price, as sale.order computes it
        sold = ', '.join(f"'{state}'" for state in SOLD_STATES)
        return f"""
            SELECT owed.*, owed.amount_paid - owed.amount_refunded - owed.amount_to_refund AS amount_net
              FROM (SELECT sales.*,
                           CASE WHEN sales.state = 'fail' AND sales.amount_paid > sales.amount_refunded
                                THEN sales.amount_paid - sales.amount_refunded ELSE 0 END AS amount_to_refund
              FROM (SELECT o.id AS id,
                           o.id AS sale_order_id,
                           {local_day_sql('o.create_date', self.env.cr)} AS day,
                           o.store_name AS store_name,
                           o.state AS state,
                           1 AS order_count,
                           CAST(COALESCE(line_sums.units, 0) AS INTEGER) AS units,
                           CAST(CASE WHEN o.is_paid THEN COALESCE(line_sums.amount, 0) ELSE 0 END AS FLOAT)
                               AS amount_paid,
                           CAST(COALESCE(o.refunded_fen, 0) AS FLOAT) / 100 AS amount_refunded
                      FROM sale_order o
                      LEFT JOIN (SELECT sale_order_id, SUM(quantity) AS units, SUM(quantity * unit_price) AS amount
                                   FROM sale_order_line
                                  GROUP BY sale_order_id) line_sums ON line_sums.sale_order_id = o.id
                     WHERE o.is_paid OR o.state IN ({sold})) sales) owed
        """
