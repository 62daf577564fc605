"""The order a basket makes, once ``basket_refusal`` found nothing wrong with it: its header, and a
line for each voucher and each unit the vouchers leave unpaid, every voucher spent as its line is made."""
from odoo import http

from .basket import entry_vouchers, spending_error

ORDER_TEXTS = ('store_name', 'store_code', 'store_address', 'store_phone', 'city_name', 'city_code', 'remark')


def order_from_basket(user, body, paid_units=True):
    """The draft order of ``user`` made from ``body``, and the refusal message when one of its vouchers
    may not be spent (the order is then cancelled, without lines, and no voucher spent), else None."""
    env = http.request.env
    order = env['sale.order'].sudo().create({
        'ruvo_user_id': user.id,
        'phone': body.get('phone', ''),
        'type': str(body['type']),
        **{key: body[key] for key in ORDER_TEXTS},
    })
    lines = env['sale.order.line'].sudo()
    with env.cr.savepoint() as savepoint:
        for entry in body['data']:
            vouchers = entry_vouchers(user, entry)
            # Paid by vouchers alone, an entry of 0 units makes no line and spends nothing.
            makes_lines = paid_units or entry['num'] != 0
            refusal = spending_error(vouchers, spend=makes_lines)
            if refusal:
                # A refused basket keeps no lines and spends no voucher.
                savepoint.rollback()
                order.state = 'cancel'
                return order, refusal
            if makes_lines:
                lines.create(entry_lines(order, entry, vouchers, paid_units))
    return order, None


def entry_lines(order, entry, vouchers, paid_units):
    """The values of the lines of ``entry``: one a voucher, free; one a unit left unpaid in a paid basket."""
    values = [{
        'sale_order_id': order.id,
        'product_id': entry['product_id'],
        'coupon_ids': [(6, 0, [voucher.id])],
        'quantity': 1,
        'unit_price': 0,
    } for voucher in vouchers]
    unpaid = entry['num'] - len(vouchers) if paid_units else 0
    if unpaid > 0:
        # The catalogue's price, never the one the client sends.
        product = order.env['ruvo.product'].sudo().browse(entry['product_id'])
        unit_price = product._sale_price()
        values += [{
            'sale_order_id': order.id,
            'product_id': product.id,
            'quantity': 1,
            'unit_price': unit_price,
        } for unit in range(unpaid)]
    return values
