from datetime import timedelta

from odoo import _, api, fields, models
from odoo.exceptions import UserError

from ..helpers import pick_notice, placing, stale_drafts  # noqa: F401 - they declare the kinds of calls
from ..helpers.effects import KINDS, UNKNOWN, Outcome, each_committed, record_outcome, send_call, settle_call
from ..helpers.settings import setting

# outside_timeouts after which a call still "sending" is taken as sent with its answer lost (its sender
# stopped); a sender that only comes late to record its answer finds the call taken over, which is safe
SENDING_STALE_TIMEOUTS = 3
BATCH = 20  # calls of each state a run of the scheduler takes


class RuvoOutsideCall(models.Model):
    _name = 'ruvo.outside.call'
    _description = 'Outside call that must happen once'
    _order = 'id desc'
    _sql_constraints = [('key_unique', 'unique(key)', 'A call that happens once is recorded once.')]

    kind = fields.Selection([(name, kind.label) for name, kind in KINDS.items()], required=True, readonly=True)
    state = fields.Selection(
        [
            ('outgoing', 'To send'),
            ('sending', 'Sending'),
            ('done', 'Confirmed'),
            ('retry', 'Failed, to send again'),
            ('unknown', 'Outcome unknown, asking'),
            ('refused', 'Refused'),
            ('exception', 'Outcome unknown: staff'),
            ('cancel', 'Cancelled'),
        ],
        default='outgoing',
        required=True,
        index=True,
        help='Sending: claimed and committed, the call under way. Failed, to send again: the answer says it was '
             'not done; the scheduler sends it again. Outcome unknown, asking: no answer came; the scheduler asks '
             'the partner. Refused, and Outcome unknown: staff: for staff to settle. Cancelled: no longer needed, '
             'or settled by staff.',
    )
    key = fields.Char(readonly=True, copy=False, help='At most one call has a key: that of a line\'s pickup notice, of an order\'s close')
    sale_order_id = fields.Many2one('sale.order', string='Order', index=True, ondelete='cascade', readonly=True)
    line_id = fields.Many2one('sale.order.line', string='Order line', index=True, ondelete='cascade',
                              readonly=True)
    payload = fields.Text(readonly=True, help='What is sent, as JSON')
    answer = fields.Text(readonly=True, help="The partner's last answer, or why there was none")
    attempts = fields.Integer(readonly=True)
    sent_at = fields.Datetime('Last attempt', readonly=True)
    next_try = fields.Datetime('Next try', readonly=True)
    note = fields.Text(help='How staff settled the call')

    @api.model
    def _cron_process(self):
        """The scheduler's run: sends again what failed, settles what is unknown, takes over what a
        stopped sender left; at most ``BATCH`` calls of each."""
        now = fields.Datetime.now()
        stale = now - timedelta(seconds=SENDING_STALE_TIMEOUTS * setting('outside_timeout'))
        each_committed(self.env, self.search([('state', '=', 'sending'), ('sent_at', '<', stale)],
                                             limit=BATCH, order='id'), self._take_over)
        each_committed(self.env, self.search([('state', 'in', ('outgoing', 'retry')), '|', ('next_try', '=', False),
                                              ('next_try', '<=', now)], limit=BATCH, order='id'), send_call)
        each_committed(self.env, self.search([('state', '=', 'unknown'), ('next_try', '<=', now)],
                                             limit=BATCH, order='id'), settle_call)

    @api.model
    def _take_over(self, call):
        """A call left "sending" by a sender that stopped (a killed worker): its answer is lost."""
        record_outcome(call, KINDS[call.kind], call.attempts, Outcome(UNKNOWN, 'no answer recorded: the sender stopped'),
                       'sending')

    def action_send_again(self):
        """Staff checked with the partner that the call was not done: it is sent again by the scheduler."""
        if self.filtered(lambda call: call.state not in ('refused', 'exception')):
            raise UserError(_('Only refused calls and calls of unknown outcome can be sent again'))
        self.write({'state': 'retry', 'attempts': 0, 'next_try': fields.Datetime.now()})
        return True

    def action_mark_settled(self, note=None):
        """Staff settled the calls by hand; the note says how."""
        for call in self:
            text = (note or call.note or '').strip()
            if not text:
                raise UserError(_('Say in the note how the call was settled'))
            if call.state not in ('refused', 'exception'):
                raise UserError(_('Only refused calls and calls of unknown outcome can be settled by hand'))
            call.write({'state': 'cancel', 'note': text})
        return True
