from odoo import fields, models, tools


class TestOrderReport(models.Model):
    """One row an order, read from an SQL view its init() makes."""
    _name = 'test.order.report'
    _description = 'Orders report'
    _auto = False
    _order = 'order_id'

    order_id = fields.Many2one('test.order', readonly=True)
    state = fields.Selection([('draft', 'Draft'), ('done', 'Done')], readonly=True)
    line_count = fields.Integer(readonly=True)
    amount = fields.Float(readonly=True)

    def init(self):
        tools.drop_view_if_exists(self.env.cr, self._table)
        self.env.cr.execute(f"""
            CREATE VIEW {self._table} AS
            SELECT o.id AS id, o.id AS order_id, o.state AS state,
                   COUNT(l.id) AS line_count, COALESCE(SUM(l.quantity * l.price), 0) AS amount
              FROM test_order o LEFT JOIN test_order_line l ON l.order_id = o.id
             GROUP BY o.id, o.state
        """)
