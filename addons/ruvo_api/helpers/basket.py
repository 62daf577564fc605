"""What is wrong with an order body: ``basket_error`` and ``voucher_error``, found before anything is
written, and ``spending_error``, found as its vouchers are spent."""
from odoo import http

from .settings import setting

TEXT_FIELDS = ('phone', 'store_name', 'store_code', 'store_address', 'store_phone', 'city_name', 'city_code',
               'remark')
REFUSED = '订单参数无效：{}'
VOUCHER_MISMATCH = '兑换券与商品不符'
VOUCHER_OUT_OF_DATES = '兑换券不在有效期内'
TOO_FEW_VOUCHERS = '兑换券数量少于商品数量'
VOUCHER_SPENT = '存在已使用的兑换券'
VOUCHER_UNUSABLE = '存在不可用的兑换券'


def is_whole(value):
    return isinstance(value, int) and not isinstance(value, bool)


def field_error(body, optional):
    """The first field of ``body`` that is not as it must be, or None."""
    if not is_whole(body.get('type')) and not isinstance(body.get('type'), str):
        return 'type'
    for field in TEXT_FIELDS:
        if not isinstance(body.get(field, '' if field in optional else None), str):
            return field
    entries = body.get('data')
    if not isinstance(entries, list):
        return 'data'
    product_ids = set()
    for index, entry in enumerate(entries):
        where = f'data[{index}]'
        if not isinstance(entry, dict):
            return where
        if not is_whole(entry.get('product_id')):
            return f'{where}.product_id'
        num = entry.get('num')
        if not is_whole(num) or not 0 <= num <= setting('max_order_units'):
            return f'{where}.num'
        coupon_ids = entry.get('coupon_id') or []
        if not isinstance(coupon_ids, list) or not all(is_whole(coupon_id) for coupon_id in coupon_ids):
            return f'{where}.coupon_id'
        product_ids.add(entry['product_id'])
    known = set(http.request.env['ruvo.product'].sudo().browse(product_ids).exists().ids)
    for index, entry in enumerate(entries):
        if entry['product_id'] not in known:
            return f'data[{index}].product_id'
    return None


def basket_error(body, optional=()):
    """The refusal message naming the first bad field of an order body, or None when it is sound.

    Text fields must be text (those in ``optional`` may be left out), ``type`` text or a whole
    number, and each basket entry must name an existing product with a whole ``num`` from 0 to
    the unit bound and a list of voucher ids.
    """
    field = field_error(body, optional)
    return REFUSED.format(field) if field else None


def voucher_error(user, entries, paid_units=True):
    """The refusal message for vouchers of ``user`` that may not pay for their entry, or None.

    Ids of vouchers the user does not hold match nothing, as when the lines are made. Without
    ``paid_units`` an entry of more units than vouchers is refused: nothing pays for the others.
    """
    coupons = http.request.env['ruvo.coupon'].sudo()
    products = http.request.env['ruvo.product'].sudo()
    for entry in entries:
        vouchers = coupons.search([('id', 'in', entry.get('coupon_id') or []), ('ruvo_user_id', '=', user.id)])
        if not vouchers._pays_for(products.browse(entry['product_id'])):
            return VOUCHER_MISMATCH
        if vouchers._outside_validity():
            return VOUCHER_OUT_OF_DATES
        if not paid_units and entry['num'] > len(vouchers):
            return TOO_FEW_VOUCHERS
    return None


def spending_error(vouchers, spend=True):
    """The refusal message when one of ``vouchers`` is not held for use ("exchange"), else None;
    with ``spend`` they are spent, each only from "exchange"."""
    closed = set(vouchers.mapped('state')) - {'exchange'}
    if closed:
        return VOUCHER_SPENT if closed == {'done'} else VOUCHER_UNUSABLE
    if spend and not vouchers._spend():
        return VOUCHER_SPENT
    return None
