"""What is wrong with an order body (a basket): ``basket_refusal``, found before anything is written,
and ``spending_error``, found as its vouchers are spent.

A basket is paid (``paid_units``: units its vouchers do not pay for cost the catalogue's price)
or paid by its vouchers alone, whose phone may be left out.
"""
from odoo import http

from .settings import setting
from .store_hours import closed_store_error

REFUSED = '订单参数无效：{}'
VOUCHER_MISMATCH = '兑换券与商品不符'
VOUCHER_OUT_OF_DATES = '兑换券不在有效期内'
TOO_FEW_VOUCHERS = '兑换券数量少于商品数量'
TOO_MANY_UNITS = '订单商品数量超出限制'
VOUCHER_SPENT = '存在已使用的兑换券'
VOUCHER_UNUSABLE = '存在不可用的兑换券'


def is_whole(value):
    return isinstance(value, int) and not isinstance(value, bool)


def field_error(body):
    """The first field of ``body`` that is not as it must be, or None.

    The request door (``request_check``) has checked the body's form already; what it lets
    through and the route refuses: a number with a zero fraction (1.0) where a whole one
    belongs, a ``num`` over the unit bound, a product that does not exist.
    """
    if not is_whole(body['type']) and not isinstance(body['type'], str):
        return 'type'
    entries = body['data']
    for index, entry in enumerate(entries):
        where = f'data[{index}]'
        if not is_whole(entry['product_id']):
            return f'{where}.product_id'
        if not is_whole(entry['num']) or entry['num'] > setting('max_order_units'):
            return f'{where}.num'
        if not all(is_whole(coupon_id) for coupon_id in entry['coupon_id'] or []):
            return f'{where}.coupon_id'
    known = set(http.request.env['ruvo.product'].sudo().browse({entry['product_id'] for entry in entries}).exists().ids)
    for index, entry in enumerate(entries):
        if entry['product_id'] not in known:
            return f'data[{index}].product_id'
    return None


def basket_refusal(user, body, paid_units=True):
    """The refusal message for the order body of ``user``, or None when it may be ordered: its first
    bad field, a voucher that may not pay for its entry, more units than an order holds, or a store
    that takes no order now."""
    field = field_error(body)
    if field:
        return REFUSED.format(field)
    refusal = voucher_error(user, body['data'], paid_units)
    if refusal:
        return refusal
    if sum(entry_units(entry, paid_units) for entry in body['data']) > setting('max_order_units'):
        return TOO_MANY_UNITS
    return closed_store_error(body)


def entry_units(entry, paid_units):
    """The most lines ``entry`` makes: one a voucher, and in a paid basket one a unit they leave unpaid;
    none for an entry of 0 units paid by vouchers alone."""
    vouchers = len(set(entry['coupon_id'] or []))
    if paid_units:
        return max(entry['num'], vouchers)
    return vouchers if entry['num'] != 0 else 0


def entry_vouchers(user, entry):
    """The vouchers of ``user`` that ``entry`` names: any other id matches nothing."""
    return http.request.env['ruvo.coupon'].sudo().search(
        [('id', 'in', entry['coupon_id'] or []), ('ruvo_user_id', '=', user.id)])


def voucher_error(user, entries, paid_units=True):
    """The refusal message for vouchers of ``user`` that may not pay for their entry, or None.

    Ids of vouchers the user does not hold match nothing, as when the lines are made. Without
    ``paid_units`` an entry of more units than vouchers is refused: nothing pays for the others.
    """
    products = http.request.env['ruvo.product'].sudo()
    for entry in entries:
        vouchers = entry_vouchers(user, entry)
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
