"""The fulfilment poll's own cost: the SQL statements of one "/api/post_pay_result".

An order of 50 lines waits for its pickup codes; in each round every line gets its
code from the agent simulator and sends one pickup notice to the WeChat simulator
(the lines are put back to waiting before every round). The requests go through
the stand-in's WSGI application in this process (``tests/support/inprocess.py``).
Printed, as median and range: the statements of the request's cursors, by kind,
and the CPU time of the request's thread beyond its outside calls.

Goal: at most 20 statements for the poll itself, whatever the lines, beside the outbox's
``OUTBOX_PER_NOTICE`` a notice: its record, its claim, and, as each claim is committed before
the notice goes, the notice's line, order and customer read again to send it and keep its answer.

Run: .venv/bin/python bench/poll.py  (TESSAVIN_TEST_DB=postgresql for PostgreSQL;
``--lines N`` for another order size, ``--show`` to print every statement of one round)
"""

import argparse
import collections
import contextlib
import pathlib
import secrets
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import odoo  # noqa: E402
from odoo import sql  # noqa: E402

from tests.support.inprocess import TimedRequests, addon_registry, client, measure, post, spread  # noqa: E402
from bench.data import STORE, order_products  # noqa: E402
from simulators.agent import Agent, placed  # noqa: E402
from simulators.wechat import WeChat  # noqa: E402
from tests.support.database import chosen_kind, throwaway_database  # noqa: E402

ROUNDS = 20
OUTBOX_PER_NOTICE = 5


@contextlib.contextmanager
def recorded_statements():
    """The text of every statement run while the block runs, by any cursor (a kept SELECT that goes
    to the driver directly included)."""
    texts = []
    original_execute, original_columns = sql.Cursor.execute, sql.Cursor.columns
    inside_columns = []

    def execute(cr, query, params=None):
        if not inside_columns:
            texts.append(str(query))
        return original_execute(cr, query, params)

    def columns(cr, statement, params):
        texts.append(str(statement))
        inside_columns.append(True)
        try:
            return original_columns(cr, statement, params)
        finally:
            inside_columns.pop()

    sql.Cursor.execute, sql.Cursor.columns = execute, columns
    try:
        yield texts
    finally:
        sql.Cursor.execute, sql.Cursor.columns = original_execute, original_columns


def kind_of(text):
    return text.lstrip().split(None, 1)[0].upper()


def arrange(env, agent, lines):
    """A user with one paid order of ``lines`` lines that the agent has placed."""
    product = order_products(env)[0]
    user = env['ruvo.user'].create({'name': '测试用户', 'openid': 'o-poll', 'token': secrets.token_urlsafe(32)})
    uuids = [secrets.token_hex(16) for _ in range(lines)]
    for n, uuid in enumerate(uuids):
        agent.set_done_order(uuid, placed(f'B{n:04d}'))
    order = env['sale.order'].create({
        **STORE, 'ruvo_user_id': user.id, 'type': '1', 'state': 'paid', 'is_paid': True,
        'line_ids': [odoo.Command.create({'product_id': product.id, 'unit_price': 0, 'uuid': uuid})
                     for uuid in uuids]})
    return user.token, order.id


def reopen(registry, order_id):
    """Puts the order's lines back to waiting for their codes."""
    with registry.cursor() as cr:
        order = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})['sale.order'].browse(order_id)
        order.line_ids.write({'detail_state': 'wait', 'pick_code': False, 'phone': False})
        order.state = 'paid'


@contextlib.contextmanager
def service(directory, lines):
    """The agent and WeChat simulators and the application over a fresh database holding the order."""
    app_id, app_secret = 'wx' + secrets.token_hex(8), secrets.token_hex(16)
    agent = Agent('1234567', 'bench123', '7').start()
    wechat = WeChat(app_id, app_secret).start()
    with throwaway_database(chosen_kind(), directory) as db_url:
        registry = addon_registry(db_url, directory, agent_url=agent.url, auto_order_url=agent.url,
                                  wechat_api_url=wechat.url, pick_template_id='bench-template')
        with registry.cursor() as cr:
            env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
            from odoo.addons.ruvo_api.helpers.wechat_app import wechat_app  # importable once the addon is loaded
            # the application record installing the addon made
            wechat_app(env).write({'app_id': app_id, 'secret': app_secret})
            token, order_id = arrange(env, agent, lines)
        try:
            yield registry, token, order_id
        finally:
            registry.close()
            wechat.stop()
            agent.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--lines', type=int, default=50)
    parser.add_argument('--show', action='store_true', help='print every statement of one more round')
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory, service(pathlib.Path(directory), options.lines) as (
            registry, token, order_id):
        from odoo.addons.ruvo_api.helpers import pick_notice
        from odoo.addons.ruvo_api.helpers.agent import results as agent_results  # importable once the addon is loaded
        timed = agent_results.requests = pick_notice.requests = TimedRequests(agent_results.requests)
        app, form = client(registry), {'token': token, 'order_id': order_id}
        reopen(registry, order_id)
        post(app, '/api/post_pay_result', form)  # warm-up
        figures = measure(app, '/api/post_pay_result', form, ROUNDS, timed, before=lambda: reopen(registry, order_id))
        reopen(registry, order_id)
        with recorded_statements() as texts:
            answer = post(app, '/api/post_pay_result', form)['data']
        assert (answer['state'], len(answer['data'])) == ('done', options.lines), answer['state']
        kinds = collections.Counter(kind_of(text) for text in texts)
        print(f'post_pay_result, {chosen_kind()}: {options.lines} waiting lines, each getting its code and '
              f'sending its notice; median (range) of {ROUNDS} requests')
        outbox = OUTBOX_PER_NOTICE * options.lines
        print(f'  SQL statements       {spread(figures.statements, 1, "   ")}   (goal ≤ 20 + {outbox} of the outbox)')
        print('  by kind              ' + ', '.join(f'{kind} {count}' for kind, count in kinds.most_common()))
        print(f'  outside calls        {spread(figures.outside)}   ({2 * options.lines} calls)')
        print(f'  CPU beyond them      {spread(figures.cpu)}')
        if options.show:
            for text in texts:
                print('   ', ' '.join(text.split())[:160])


if __name__ == '__main__':
    main()
