"""Vouchers issued before batches were records: each batch name becomes a batch record, with the
product and validity of its first voucher."""
from odoo import SUPERUSER_ID, api


def migrate(cr, version):
    if not version:
        return
    env = api.Environment(cr, SUPERUSER_ID, {})
    cr.execute("""SELECT DISTINCT ON (batch) batch, product_id, start_date, end_date FROM ruvo_coupon
                   WHERE batch IS NOT NULL AND batch_id IS NULL ORDER BY batch, id""")
    for name, product_id, start_date, end_date in cr.fetchall():
        batch = env['ruvo.coupon.batch']._named(
            name, {'product_id': product_id, 'start_date': start_date, 'end_date': end_date})
        cr.execute('UPDATE ruvo_coupon SET batch_id = %s WHERE batch = %s AND batch_id IS NULL', (batch.id, name))
