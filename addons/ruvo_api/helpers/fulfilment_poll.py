"""The fulfilment poll of one order, which the customer's ``post_pay_result`` and the scheduler share.

It places the lines left unsent, asks the agent about each waiting line, keeps every line's
codes and "success" in one statement ("wait" to "success" only if still "wait", so of two polls
one takes each line), records that line's pickup notice in the same transaction, fails the
lines the agent failed, rolls the order's state up, commits, and only then sends the notices.
"""
from .agent.results import LineResult, done_order, order_fail_push
from .effects import change_states, commit, each_committed, send_call
from .local_time import local_text
from .pick_notice import prepare_pick_messages, record_pick_notice
from .placing import create_ruvo_order

BATCH = 50  # orders a run of the scheduler asks about


def poll_order(order):
    """Polls ``order`` (see the module's text); its state afterwards."""
    env = order.env
    polled = order.state in ('paid', 'pick')
    if polled:
        # Lines that a crash or a placing still under way left unsent are placed once, here or there.
        create_ruvo_order(sale_order_id=order)
    results = {}
    for line in order.line_ids:
        if polled and line.detail_state == 'wait' and line.uuid:
            done = done_order(line.uuid, env)
            if done is not None:
                results[line] = LineResult(*done)
    placed = {line.id: {'phone': result.placed['phone'], 'pick_code': result.placed['orderNumber']}
              for line, result in results.items() if result.placed}
    # Every line's codes in one statement, each line's by the one poll that takes it from "wait".
    noticed = change_states(order.line_ids, 'detail_state', 'wait', 'success', placed)
    order_fail_push(rec=order.line_ids.filtered(lambda line: line in results and results[line].state == 'fail'),
                    sale_order_id=order)
    for line, result in results.items():
        if result.result:
            line.result = result.result
    created = local_text(order.create_date)
    notices = [record_pick_notice(line, {
        'openid': order.ruvo_user_id.openid,
        'store_name': order.store_name,
        'out_trade_no': order.name,
        'pick_code': '[%s]' % ', '.join(f"'{pick_code}'" for pick_code in results[line].pick_codes),
        'pick_type': '外带' if order.type == '1' else '堂食',
        'create_date': created,
        'phone': (results[line].placed['phone'] or '')[-4:],
    }) for line in noticed]
    # An order without lines keeps its state: "every line failed" says nothing about it.
    states = order.line_ids.mapped('detail_state')
    state = 'pick' if placed and order.state == 'paid' else order.state
    if states and all(line_state == 'fail' for line_state in states):
        state = 'fail'
    elif 'success' in states and 'wait' not in states and 'unconfirmed' not in states:
        state = 'done'
    if state != order.state:
        order.state = state
    if notices:
        # The codes and their notices are kept before any notice goes out.
        prepare_pick_messages(env)
        commit(env)
        for notice in notices:
            send_call(notice)
    return state


def poll_waiting_orders(env):
    """The scheduler's poll: the ``BATCH`` paid orders whose lines have waited longest (for their codes, or to be
    placed), each as the customer's page would poll it, committed one by one."""
    lines = env['sale.order.line'].sudo().search(
        [('detail_state', '=', 'wait'), ('sale_order_id.state', 'in', ('paid', 'pick'))], order='id', limit=BATCH * 10)
    each_committed(env, lines.mapped('sale_order_id')[:BATCH], poll_order)
