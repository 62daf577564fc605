"""An order and its lines as the customer's page reads them: the order's header, a line's entry.

The header is built from an order record, or from a row of the order list
(``sale.order._list_rows``) read as a ``ListedOrder``, which has the record's names.
"""
from collections import namedtuple

from .line_texts import fail_reason, get_error_message
from .local_time import local_text

# a row of sale.order._list_rows, by the record's names; quantity, product_name, image: of its lines
ListedOrder = namedtuple('ListedOrder', (
    'id', 'create_date', 'name', 'number', 'store_name', 'store_code', 'store_phone', 'store_address', 'city_code',
    'city_name', 'phone', 'prepay_id', 'remark', 'state', 'type', 'amount', 'refunded_amount', 'is_refunded',
    'quantity', 'product_name', 'image'))
# a line's entry in the order's detail and in the fulfilment poll's answer
DETAIL_LINE_KEYS = ('product_name', 'product_id', 'link_id', 'image', 'pick_code', 'phone', 'quantity', 'unit_price',
                    'total_price', 'coupon_id', 'show_remark', 'fail_reason')
POLLED_LINE_KEYS = ('product_name', 'image', 'pick_code', 'phone', 'quantity', 'unit_price', 'total_price',
                    'product_id', 'link_id', 'coupon_id', 'detail_state', 'show_remark', 'fail_reason')


def order_header(order, phone, quantity, **more):
    """The header of ``order`` (a record or a ``ListedOrder``) showing ``phone`` and ``quantity`` lines;
    ``more`` comes after the quantity."""
    return {
        'name': order.name,
        'amount': order.amount,
        'number': order.number,
        'order_id': order.id,
        'create_date': local_text(order.create_date),
        'store_name': order.store_name,
        'store_code': order.store_code,
        'store_phone': order.store_phone,
        'store_address': order.store_address,
        'city_code': order.city_code,
        'city_name': order.city_name,
        'phone': phone,
        'prepay_id': order.prepay_id,
        'remark': order.remark,
        'state': order.state,
        'type': order.type,
        'quantity': quantity,
        **more,
        'is_refunded': order.is_refunded,
        'refunded_amount': order.refunded_amount,
    }


def line_entry(line, keys):
    """The entry of ``line`` with ``keys`` (``DETAIL_LINE_KEYS`` or ``POLLED_LINE_KEYS``), in their order."""
    product = line.product_id
    values = {
        'product_name': product.name,
        'product_id': product.id,
        'link_id': product.link_id,
        'image': product.image,
        'pick_code': line.pick_code,
        'phone': (line.phone or '')[-4:],
        'quantity': line.quantity,
        'unit_price': line.unit_price,
        'total_price': line.total_price,
        'coupon_id': line.coupon_ids.ids,
        'detail_state': line.detail_state,
        'show_remark': get_error_message(line),
        'fail_reason': fail_reason(line),
    }
    return {key: values[key] for key in keys}
