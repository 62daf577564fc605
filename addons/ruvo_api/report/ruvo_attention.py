"""What needs staff's attention: one row an order and a reason, from an SQL view, always as current as
the records it reads."""
from odoo import fields, models, tools

# the orders that meet a condition (what follows), one row each
ORDERS_WHERE = """
        SELECT o.id AS row_key, o.id AS sale_order_id, o.name AS name, o.store_name AS store_name,
               o.create_date AS since
          FROM sale_order o
         WHERE"""
# reason: (label, SELECT of ``row_key``, unique among the rows of the reason, and of the view's
# columns but id and reason). A new reason is a new entry; a row's id is its key × len(REASONS) + the
# reason's place here.
REASONS = {
    'fail_unrefunded': ('Failed, not refunded', ORDERS_WHERE + """
         o.state = 'fail' AND o.is_paid AND o.transaction_id IS NOT NULL
           AND COALESCE(o.refunded_fen, 0) < (SELECT ROUND(SUM(line.quantity * line.unit_price) * 100)
                                                FROM sale_order_line line WHERE line.sale_order_id = o.id)
           AND EXISTS (SELECT 1 FROM sale_order_line line WHERE line.sale_order_id = o.id
                          AND line.detail_state = 'fail' AND NOT COALESCE(line.is_handled, FALSE))"""),
    'unconfirmed': ('Lines sent, unconfirmed', ORDERS_WHERE + """
         EXISTS (SELECT 1 FROM sale_order_line line WHERE line.sale_order_id = o.id
                          AND line.detail_state = 'unconfirmed' AND NOT COALESCE(line.is_handled, FALSE))"""),
    'refund_unsettled': ('Refund outcome unknown or needs staff', """
        SELECT r.id AS row_key, o.id AS sale_order_id, o.name AS name, o.store_name AS store_name,
               r.create_date AS since
          FROM sale_refund_order r
          JOIN sale_order o ON o.id = r.sale_order_id
         WHERE r.state IN ('unknown', 'abnormal')"""),
    'notice_unsent': ('Pickup notice not sent', """
        SELECT oc.id AS row_key, o.id AS sale_order_id, o.name AS name, o.store_name AS store_name,
               oc.create_date AS since
          FROM ruvo_outside_call oc
          JOIN sale_order o ON o.id = oc.sale_order_id
         WHERE oc.kind = 'pick_notice' AND oc.state IN ('refused', 'exception')"""),
}


class RuvoAttention(models.Model):
    _name = 'ruvo.attention'
    _description = 'Needs attention'
    _auto = False
    _order = 'since desc, id desc'

    reason = fields.Selection([(key, label) for key, (label, _query) in REASONS.items()], readonly=True)
    sale_order_id = fields.Many2one('sale.order', string='Order', readonly=True)
    name = fields.Char(string='Reference', readonly=True)
    store_name = fields.Char(string='Store', readonly=True)
    since = fields.Datetime(readonly=True)

    def init(self):
        tools.drop_view_if_exists(self.env.cr, self._table)
        self.env.cr.execute(f'CREATE VIEW {self._table} AS {self._query()}')

    def _query(self):
        parts = []
        for place, (reason, (_label, query)) in enumerate(REASONS.items()):
            parts.append(f"""SELECT found.row_key * {len(REASONS)} + {place} AS id, '{reason}' AS reason,
                                    found.sale_order_id, found.name, found.store_name, found.since
                               FROM ({query}) found""")
        return '\nUNION ALL\n'.join(parts)

    def action_open(self):
        """The order the row is about."""
        self.ensure_one()
        return {'type': 'ir.actions.act_window', 'res_model': 'sale.order', 'res_id': self.sale_order_id.id,
                'view_mode': 'form', 'target': 'current'}
