"""The refund of a meal order: asked of WeChat Pay for the customer or by a Ruvo Manager, against the
order's refunded amount, then settled by what WeChat Pay answers and says when asked."""
from datetime import timedelta
from decimal import Decimal, InvalidOperation

from odoo import _, api, fields, models
from odoo.exceptions import AccessError, UserError

from ..helpers.api_log import create_api_log
from ..helpers.effects import commit, lost_to_concurrent
from ..helpers.merchant_number import check_merchant_numbers, merchant_number
from ..helpers.wechat_pay.amounts import fen, refund_fen
from ..helpers.wechat_pay.refunds import REFUND_AMOUNT_REFUSED, wx_api_refund, wx_api_refund_query
from ..helpers.wechat_pay.signing import outcome_unknown, refusal

# WeChat Pay's word on a refund it does not have under a number.
NOT_MADE = 'RESOURCE_NOT_EXISTS'
# The states a refund status of WeChat Pay moves a refund from, and to.
OUTCOMES = {
    'PROCESSING': (('unknown',), 'draft'),
    'SUCCESS': (('unknown', 'draft', 'abnormal'), 'done'),
    'ABNORMAL': (('unknown', 'draft'), 'abnormal'),
    'CLOSED': (('unknown', 'draft', 'abnormal'), 'fail'),
}
# A refund is asked about again once this long has passed since it was last asked for or about.
SETTLE_AFTER = timedelta(minutes=2)
# Longer than any request's outside calls may take: a run that asked and never finished (it crashed) lets go.
ASKING_LEASE = timedelta(minutes=2)
BEING_SETTLED = '退款结果确认中，请稍后再试'
SETTLE_TITLE = '确认退款结果'
REFUND_REFUSED = '订单不可退款'
REFUND_TOO_LARGE = '退款金额超出可退金额'
STAFF_REFUND_TITLE = '后台退款'
MANAGER_GROUP = 'ruvo_api.group_ruvo_manager'
CENT = Decimal('0.01')


def yuan_text(refund):
    """``refund`` fen as yuan text, "12.50"."""
    return '%d.%02d' % divmod(refund, 100)


def staff_refund_fen(amount):
    """Whole fen of ``amount`` yuan (a number or its text); UserError for anything else, or finer than a fen."""
    text = str(amount).strip()
    try:
        # Decimal reads any script's digits; an amount is written in ASCII ones.
        value = Decimal(text) if text.isascii() else None
        whole = value is not None and value.is_finite() and value == value.quantize(CENT)
    except InvalidOperation:
        value = None
    if value is None or not value.is_finite():
        raise UserError(_('The refund amount %s is not a number', amount))
    if value <= 0:
        raise UserError(_('The refund amount must be more than 0'))
    if not whole:
        raise UserError(_('The refund amount %s has more than 2 decimals', amount))
    return int(value * 100)


class SaleRefundOrder(models.Model):
    _name = 'sale.refund.order'
    _description = 'Refund of a meal order'

    name = fields.Char(
        required=True,
        copy=False,
        readonly=True,
        default=lambda self: self._default_name(),
        help='Merchant refund number given to WeChat Pay',
    )
    sale_order_id = fields.Many2one('sale.order', string='Order')
    ruvo_user_id = fields.Many2one('ruvo.user', string='Customer')
    amount = fields.Float(help='Refund asked of WeChat Pay, in yuan')
    state = fields.Selection(
        [('unknown', 'Outcome unknown'), ('draft', 'Requested'), ('abnormal', 'Needs staff'),
         ('done', 'Refunded'), ('fail', 'Failed')],
        default='draft',
        required=True,
        help='Outcome unknown: WeChat Pay\'s answer did not say whether it took the request; it is asked again. '
             'Needs staff: WeChat Pay could not pay the money out to the customer (abnormal). '
             'Failed: WeChat Pay refused the request, or closed the refund; its amount is refundable again.',
    )
    checked_at = fields.Datetime(default=fields.Datetime.now, readonly=True, copy=False,
                                 string='Last asked', help='When WeChat Pay was last asked for or about this refund')
    asking_since = fields.Datetime(default=fields.Datetime.now, readonly=True, copy=False,
                                   help='Set while a run asks WeChat Pay for or about this refund')
    asks = fields.Integer(readonly=True, copy=False, help='How many times WeChat Pay was asked about this refund')

    _sql_constraints = [
        ('name_unique', 'UNIQUE(name)', 'The refund reference must be unique.'),
    ]

    def _default_name(self):
        return merchant_number(self.env, 'sale.refund.order')

    @api.constrains('name')
    def _check_name(self):
        check_merchant_numbers(self)

    @api.model
    def _refund_for_customer(self, order, amount=None, user=None):
        """The customer's refund of ``order`` (or that of a payment for a cancelled order): ``amount``
        yuan as text, the whole remainder when empty; made for ``user``, else the order's customer.

        Answers the refund helper's result, or a refusal in its form.
        """
        if not order._is_refundable():
            return refusal(REFUND_REFUSED, {})
        unknown = order.refund_ids.filtered(lambda record: record.state == 'unknown')
        if unknown:
            # A retry after an answer that said nothing sure: WeChat Pay is asked first, and is asked for
            # the refund again under the same number only if it never made it.
            result = unknown._settle_for_customer()
            if unknown[0].state != 'fail':
                return result
        refund = refund_fen(amount) if amount else order._refundable_fen()
        if refund is None:
            return refusal(REFUND_AMOUNT_REFUSED, {'amount': amount})
        if refund <= 0 or not order._reserve_refund(refund):
            return refusal(REFUND_TOO_LARGE, {})
        return self._make(order, refund, user or order.ruvo_user_id)[1]

    @api.model
    def _refund_for_staff(self, order, amount=None):
        """A Ruvo Manager's refund of ``amount`` yuan of ``order`` (a number or its text; all that is left
        when None).

        Answers the refund order: requested, of unknown outcome (WeChat Pay is asked again later), or
        refunded once WeChat Pay's notification comes. What WeChat Pay refuses is on record (the refund
        order failed) and raised.
        """
        left = self._staff_refundable_fen(order)
        refund = left if amount is None else staff_refund_fen(amount)
        if refund > left or not order._reserve_refund(refund):
            raise UserError(_('%(amount)s yuan is more than the %(left)s yuan left to refund on order %(order)s',
                              amount=yuan_text(refund), left=yuan_text(order._refundable_fen()), order=order.name))
        record, result = self._make(order, refund, order.ruvo_user_id)
        create_api_log(log_title=STAFF_REFUND_TITLE, log_role='微信', env=self.env,
                       log={'order': order.name, 'refund': record.name, 'amount': yuan_text(refund), 'answer': result})
        if record.state == 'fail':
            # The failed refund order and the amount it gave back are kept.
            commit(self.env)
            raise UserError(_('WeChat Pay did not take the refund %(refund)s: %(message)s',
                              refund=record.name, message=result['message']))
        return record

    @api.model
    def _check_staff(self):
        """Raises unless a Ruvo Manager (or the superuser) is at work."""
        if not self.env.su and not self.env.user.has_group(MANAGER_GROUP):
            raise AccessError(_('Only Ruvo Managers may refund orders'))

    @api.model
    def _staff_refundable_fen(self, order):
        """What is left to refund of ``order``, in fen; raises unless a Ruvo Manager may refund some of it."""
        self._check_staff()
        if not (order.is_paid and order.transaction_id):
            raise UserError(_('Order %s was not paid by WeChat Pay: there is nothing to refund', order.name))
        left = order._refundable_fen()
        if left <= 0:
            raise UserError(_('Order %s is refunded in full already', order.name))
        if order._lines_at_agent():
            raise UserError(_('Order %s has lines the agent may be making: check the agent and set them Failed '
                              'before refunding', order.name))
        return left

    @api.model
    def _make(self, order, refund, user):
        """Asks WeChat Pay to refund ``refund`` fen of ``order``, already reserved, for ``user``: the refund
        order and the helper's result.

        The refund order's outcome is unknown until WeChat Pay's answer says it: should the answer never
        come, it is asked about later under its number, and its amount stays reserved meanwhile.
        """
        record = self.create({
            'sale_order_id': order.id,
            'ruvo_user_id': user.id,
            'amount': refund / 100,
            'state': 'unknown',
        })
        result = record._request()
        record.asking_since = False
        return record, result

    def _request(self):
        """Asks WeChat Pay to make this refund, under its own number; the helper's result, recorded."""
        self.ensure_one()
        order = self.sale_order_id
        result = wx_api_refund(out_refund_no=self.name, amount=yuan_text(fen(self.amount)),
                               transaction_id=order.transaction_id, out_trade_no=order.name, env=self.env)
        self._record_answer(result)
        return result

    def _record_answer(self, result):
        """What WeChat Pay answered to this refund's request: taken (its status), refused (failed, its
        amount given back), or nothing sure (its outcome stays unknown)."""
        self.ensure_one()
        if result['code'] == 200:
            self._change_state(('unknown',), 'draft')
            self._record_outcome(result['data'].get('status'))
        elif not outcome_unknown(result) and self._change_state(('unknown',), 'fail'):
            self.sale_order_id._release_refund(fen(self.amount))

    def _record_outcome(self, refund_status):
        """WeChat Pay's refund status of this refund: each change happens once, and only a closed refund
        gives its amount back (once, whatever is delivered twice)."""
        self.ensure_one()
        sources, target = OUTCOMES.get(refund_status, ((), None))
        if target and self._change_state(sources, target) and target == 'fail':
            self.sale_order_id._release_refund(fen(self.amount))

    def _change_state(self, sources, target):
        """Sets the state to ``target`` if it is one of ``sources``; true only for the one transaction that changed it."""
        self.flush_recordset(['state'])
        placeholders = ', '.join(['%s'] * len(sources))
        self.env.cr.execute(f'UPDATE sale_refund_order SET state = %s WHERE id = %s AND state IN ({placeholders})'
                            ' RETURNING id', (target, self.id, *sources))
        changed = bool(self.env.cr.fetchall())
        self.invalidate_recordset(['state'])
        return changed

    def _settle(self):
        """Asks WeChat Pay what became of this refund and records it; one of unknown outcome that WeChat Pay
        never made is asked for again under the same number. The query's result, or the request's."""
        self.ensure_one()
        queried = wx_api_refund_query(self.name, self.env)
        create_api_log(log_title=SETTLE_TITLE, log_role='微信', log={'refund': self.name, 'answer': queried},
                       env=self.env)
        if queried['code'] == 200:
            self._record_outcome(queried['data'].get('status'))
            return queried
        if self.state == 'unknown' and queried['data'].get('code') == NOT_MADE:
            return self._request()
        return queried

    def _claim(self, asks):
        """Takes this refund to ask WeChat Pay about it, committed; false when another run took it since it
        was read (``asks`` as read then)."""
        cr = self.env.cr
        commit(self.env)
        try:
            cr.execute('UPDATE sale_refund_order SET asks = %s WHERE id = %s AND COALESCE(asks, 0) = %s RETURNING id',
                       (asks + 1, self.id, asks))
            claimed = bool(cr.fetchall())
        except Exception as error:
            if not lost_to_concurrent(error):
                raise
            cr.rollback()
            return False
        self.invalidate_recordset(['asks'])
        if claimed:
            self.write({'checked_at': fields.Datetime.now(), 'asking_since': fields.Datetime.now()})
        commit(self.env)
        return claimed

    def _settle_claimed(self):
        """Settles each of these refunds that no run is asking about and no other run takes first: the
        results of those it settled, each committed."""
        lease_ended = fields.Datetime.now() - ASKING_LEASE
        free = self.filtered(lambda refund: not refund.asking_since or refund.asking_since < lease_ended)
        asks = dict(zip(free.ids, free.mapped('asks')))
        results = {}
        for refund in free:
            if not refund._claim(asks[refund.id]):
                continue
            try:
                results[refund] = refund._settle()
                refund.asking_since = False
                commit(self.env)
            except Exception as error:
                if not lost_to_concurrent(error):
                    raise
                # Another run wrote first: what WeChat Pay says is asked again once the claim has lapsed.
                self.env.cr.rollback()
                results.pop(refund, None)
        return results

    @api.model
    def _cron_settle_refunds(self, limit=50):
        """Settles at most ``limit`` refunds not heard of for a while, those asked about longest ago first:
        of unknown outcome, or requested and still without WeChat Pay's notification."""
        stale = self.search([('state', 'in', ('unknown', 'draft')), '|', ('checked_at', '=', False),
                             ('checked_at', '<', fields.Datetime.now() - SETTLE_AFTER)],
                            order='checked_at, id', limit=limit)
        return len(stale._settle_claimed())

    def _settle_for_customer(self):
        """The customer's retry of these refunds of unknown outcome: WeChat Pay's word on the first, or a
        refusal while another run is asking about it."""
        results = self._settle_claimed()
        if self[:1] not in results:
            return refusal(BEING_SETTLED, {'out_refund_no': self[:1].name})
        return results[self[:1]]

    def action_settle(self):
        """A Ruvo Manager asks WeChat Pay what became of these refunds; raises when another run is asking."""
        self._check_staff()
        settled = self._settle_claimed()
        missed = self.filtered(lambda refund: refund not in settled)
        if missed:
            raise UserError(_('WeChat Pay is being asked about refund %s already', missed[0].name))
        return True
