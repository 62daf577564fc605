"""Operator commands: what the staff run on the host to set the service up and look after it.

Odoo 16 runs them as ``odoo-bin --addons-path=… ruvo -c FILE …`` (the database is the
file's ``db_name``), the stand-in as ``python -m odoo --addons-path=… ruvo -c FILE …``.
"""
import argparse
import datetime
import os
import sys

import odoo
from odoo.cli import Command
from odoo.exceptions import UserError
from odoo.service import db as databases
from odoo.tools import config

from ..helpers.local_time import local_today
from ..helpers.menu_sync import MenuUnavailable, sync_local_menu
from ..helpers.settings import setting
from . import figures, importer, vouchers
from .log import show_log
from .orders import export_orders
from .output import OutputExists, say, write_rows

REPORTS = {
    'sales': (figures.SALES_COLUMNS, figures.daily_sales,
              'daily sales per store, by local (Asia/Shanghai) day of the order: orders, units, paid, refunded,'
              ' left to refund of failed orders, net'),
    'vouchers': (figures.USAGE_COLUMNS, figures.voucher_usage,
                 'voucher usage per batch: issued, redeemed, spent, expired unspent, void'),
    'refunds': (figures.REFUND_COLUMNS, figures.refunds_by_state, 'refunds by state: how many, amount'),
}


def date_text(value):
    try:
        return datetime.date.fromisoformat(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f'{value!r} is not a date (YYYY-MM-DD)') from None


def add_output(command, flag, help_text):
    command.add_argument(flag, dest='output', help=help_text)
    command.add_argument('--force', action='store_true', help='replace the output file if it exists')


def add_period(command):
    command.add_argument('--from', dest='date_from', type=date_text, help='first local day, YYYY-MM-DD')
    command.add_argument('--to', dest='date_to', type=date_text, help='last local day, YYYY-MM-DD')


def add_selection(command):
    command.add_argument('--batch', help='every still usable (issued or redeemed) voucher of this batch')
    command.add_argument('codes', nargs='*', metavar='CODE', help='vouchers by code')


def parser():
    main = argparse.ArgumentParser(prog='python -m odoo ruvo', description=__doc__.split('\n')[0])
    main.add_argument('-c', '--config', help='server configuration file')
    commands = main.add_subparsers(dest='command', required=True, metavar='command')

    issue = commands.add_parser('issue-vouchers', help='issue new voucher codes for a product, written to a CSV file')
    issue.add_argument('--product', required=True, help='id or exact name of the product the vouchers buy')
    issue.add_argument('--start-date', type=date_text,
                       help='first day of validity, YYYY-MM-DD (default: today in Asia/Shanghai)')
    issue.add_argument('--end-date', type=date_text,
                       help='last day of validity, YYYY-MM-DD (default: none, valid from the start date on;'
                            ' a day already past is issued with a warning)')
    issue.add_argument('--count', required=True, type=int, help='how many codes')
    issue.add_argument('--name', help="the vouchers' display name (default: the product's name)")
    issue.add_argument('--length', type=int, default=12, help='characters a code (at least 10; default 12)')
    issue.add_argument('--batch', help='name of the batch (default: the next VB<Shanghai date>-<n>)')
    issue.add_argument('--output', required=True, help='CSV file for printing')
    issue.add_argument('--force', action='store_true', help='replace the output file if it exists')

    export = commands.add_parser('export-vouchers', help="write a batch's codes to a CSV file again")
    export.add_argument('--batch', required=True)
    export.add_argument('--output', required=True, help='CSV file for printing')
    export.add_argument('--force', action='store_true', help='replace the output file if it exists')

    void = commands.add_parser('void-vouchers', help='void issued or redeemed vouchers, by batch or by code')
    add_selection(void)
    extend = commands.add_parser('extend-vouchers', help='move the last day of validity of vouchers')
    extend.add_argument('--to', dest='end_date', required=True, type=date_text, help='new last day, YYYY-MM-DD')
    add_selection(extend)

    settle = commands.add_parser('settle-lines', help='settle the lines of an order whose placing failed or is unconfirmed')
    settle.add_argument('order', help='order reference')
    how = settle.add_mutually_exclusive_group(required=True)
    how.add_argument('--retry', action='store_true', help='place the failed lines with the agent again')
    how.add_argument('--handled', metavar='NOTE', help='mark the lines handled, with this note')
    settle.add_argument('--not-at-agent', action='store_true',
                        help='with --retry: the agent was checked and holds none of the unconfirmed lines')

    refund = commands.add_parser('refund', help='refund a paid order through WeChat Pay, in whole or in part')
    refund.add_argument('order', help='order reference')
    refund.add_argument('--amount', metavar='YUAN', help='how much, in yuan (default: all that is left to refund)')

    settle_refund = commands.add_parser('settle-refund', help='ask WeChat Pay what became of a refund and record it;'
                                        ' one it never made is asked for again under the same number')
    settle_refund.add_argument('refund', help='refund reference')

    sync = commands.add_parser('sync-menu', help="add products for the dishes of a store's agent menu not yet local")
    sync.add_argument('--store', required=True, help='store code at the agent')
    sync.add_argument('--date', type=date_text, help='menu date, YYYY-MM-DD (default: today in Asia/Shanghai)')

    load = commands.add_parser('import', help='create or update records from a CSV file with a header row',
                               formatter_class=argparse.RawDescriptionHelpFormatter,
                               epilog='columns:\n' + '\n'.join(f'  {importer.describe(kind)}'
                                                              for kind in sorted(importer.KINDS)))
    load.add_argument('kind', choices=sorted(importer.KINDS))
    load.add_argument('file')
    load.add_argument('--encoding', help='encoding of the file (default: UTF-8 with or without BOM, else GB18030)')

    orders = commands.add_parser('orders', help='list the orders of a period, or export them to CSV')
    add_period(orders)
    orders.add_argument('--state', choices=['draft', 'paid', 'pick', 'done', 'fail', 'cancel'])
    orders.add_argument('--lines', action='store_true', help='one row an order line instead of one an order')
    add_output(orders, '--csv', 'write CSV to this file instead of a table')

    report = commands.add_parser('report', help='figures: ' + ', '.join(REPORTS))
    kinds = report.add_subparsers(dest='report', required=True, metavar='report')
    for name, (_columns, _figures, description) in REPORTS.items():
        one = kinds.add_parser(name, help=description, description=description)
        if name == 'vouchers':
            one.add_argument('--batch', help='only this batch')
        else:
            add_period(one)
        if name == 'sales':
            one.add_argument('--all-stores', action='store_true', help='one row a day, all stores together')
        add_output(one, '--csv', 'write CSV to this file instead of a table')

    log = commands.add_parser('log', help='show the last API log entries')
    log.add_argument('-n', '--limit', type=int, default=20)
    log.add_argument('--title', help='only entries whose title holds this text')
    log.add_argument('--role', help='only entries whose role holds this text')

    prune = commands.add_parser('prune-log', help='delete API log entries older than the days to keep')
    prune.add_argument('--days', type=int, help='days to keep (default: the api_log_days setting, 90)')
    return main


def find_product(env, key):
    products = env['ruvo.product']
    found = products.browse(int(key)).exists() if key.isdigit() else products.search([('name', '=', key)])
    if len(found) != 1:
        raise ValueError(f'{"no" if not found else "more than one"} product {key!r}')
    return found


def named(env, model, name, word):
    """The ``model`` record named ``name``; refused as "no <word> 'name'" when there is none."""
    found = env[model].search([('name', '=', name)])
    if not found:
        raise ValueError(f'no {word} {name!r}')
    return found


def selected(env, options):
    """The vouchers to void or extend: those named by code, and the still usable ones of the batch, as the
    batch's buttons take them."""
    if not options.batch and not options.codes:
        raise ValueError('name the vouchers: --batch BATCH or codes')
    coupons = vouchers.chosen_vouchers(env, codes=options.codes)
    if options.batch:
        coupons |= named(env, 'ruvo.coupon.batch', options.batch, 'batch')._open_coupons()
    if not coupons:
        raise ValueError(f'batch {options.batch} has no voucher still usable')
    return coupons


def settle_lines(env, options):
    order = named(env, 'sale.order', options.order, 'order')
    lines = order.line_ids.filtered(lambda line: line.detail_state in ('fail', 'unconfirmed'))
    if not lines:
        raise ValueError(f'order {order.name} has no failed or unconfirmed line')
    if options.handled:
        if options.not_at_agent:
            raise ValueError('--not-at-agent goes with --retry')
        lines.action_mark_handled(options.handled)
    elif options.not_at_agent:
        unconfirmed = lines.filtered(lambda line: line.detail_state == 'unconfirmed')
        (lines - unconfirmed).action_retry_placing()
        unconfirmed.action_retry_not_at_agent()
    else:
        lines.action_retry_placing()
    for line in lines:
        handled = ' handled' if line.is_handled else ''
        say(f'line {line.id} {line.product_id.name}: {figures.state_word(line, "detail_state")}{handled}')


def refund_order(env, options):
    order = named(env, 'sale.order', options.order, 'order')
    refund = order.action_refund(options.amount)
    say(f'refund {refund.name} of order {order.name}: {refund.amount:.2f} yuan, {figures.state_word(refund)};'
          f' {order.refunded_amount:.2f} of {order.amount:.2f} yuan refunded or being refunded')


def settle_refund(env, options):
    refund = named(env, 'sale.refund.order', options.refund, 'refund')
    refund.action_settle()
    say(f'refund {refund.name} of order {refund.sale_order_id.name}: {refund.amount:.2f} yuan,'
        f' {figures.state_word(refund)}')


def run_command(env, options):
    """Runs one sub-command; a refusal raises ValueError, UserError, OutputExists or ImportRefused."""
    if options.command == 'issue-vouchers':
        if options.count < 1:
            raise ValueError('--count must be at least 1')
        options.start_date = options.start_date or local_today()
        if options.end_date and options.end_date < options.start_date:
            raise ValueError('--end-date must not be before --start-date')
        product = find_product(env, options.product)
        if options.end_date and options.end_date < local_today():
            say(f'ruvo: warning: the vouchers are valid to {options.end_date}, already past: '
                  'nobody can redeem them', out=sys.stderr)
        batch, codes = vouchers.issue_vouchers(
            env, product, options.start_date, options.count, options.output, name=options.name,
            length=options.length, end_date=options.end_date, batch=options.batch, force=options.force)
        say(f'{len(codes)} vouchers for {product.name} in batch {batch} written to {options.output}')
    elif options.command == 'export-vouchers':
        count = vouchers.export_vouchers(env, options.batch, options.output, force=options.force)
        say(f'{count} vouchers of batch {options.batch} written to {options.output}')
    elif options.command == 'void-vouchers':
        coupons = selected(env, options)
        coupons.action_void()
        say(f'{len(coupons)} vouchers void')
    elif options.command == 'extend-vouchers':
        coupons = selected(env, options)
        coupons.extend_validity(options.end_date)
        say(f'{len(coupons)} vouchers valid to {options.end_date}')
    elif options.command == 'settle-lines':
        settle_lines(env, options)
    elif options.command == 'refund':
        refund_order(env, options)
    elif options.command == 'settle-refund':
        settle_refund(env, options)
    elif options.command == 'sync-menu':
        try:
            created = sync_local_menu(env, options.store, (options.date or local_today()).isoformat())
        except MenuUnavailable as error:
            raise ValueError(f'no menu for store {options.store}: {error}') from None
        say(f'{len(created)} products added (without a type: give each one before the menu shows it)')
    elif options.command == 'import':
        created, updated = importer.import_file(env, options.kind, options.file, options.encoding)
        say(f'{options.kind}: {created} created, {updated} updated')
    elif options.command == 'orders':
        export_orders(env, output=options.output, lines=options.lines, force=options.force,
                      date_from=options.date_from, date_to=options.date_to, state=options.state)
    elif options.command == 'report':
        columns, compute, _description = REPORTS[options.report]
        if options.report == 'vouchers':
            rows = compute(env, batch=options.batch)
        elif options.report == 'sales' and options.all_stores:
            columns = figures.DAY_SALES_COLUMNS
            rows = compute(env, options.date_from, options.date_to, per_store=False)
        else:
            rows = compute(env, options.date_from, options.date_to)
        write_rows(columns, rows, output=options.output, force=options.force)
    elif options.command == 'log':
        show_log(env, limit=options.limit, title=options.title, role=options.role)
    elif options.command == 'prune-log':
        days = setting('api_log_days') if options.days is None else options.days
        if days < 1:
            raise ValueError('--days must be at least 1')
        say(f'{env["api.log"]._prune(days)} API log entries older than {days} days deleted')
    sys.stdout.flush()


def open_registry(config_file):
    """The registry of the database ``config_file`` names; exits with one line when either is missing."""
    if not config_file:
        sys.exit("ruvo: no configuration: give -c FILE, the server's configuration file")
    if not os.path.isfile(config_file):
        sys.exit(f'ruvo: configuration file {config_file} not found')
    config.parse_config(['-c', config_file])
    db_name = config.get('db_name')
    if not databases.exp_db_exist(db_name):
        sys.exit(f'ruvo: the database {db_name or "of " + config_file} does not exist or does not answer')
    return odoo.registry(db_name)


def end_quietly_on_closed_pipe():
    """Standard output was closed (``… | head``): later writes go nowhere, and nothing is said."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


class Ruvo(Command):
    """Operator commands: vouchers, refunds, imports, menu synchronisation, orders, figures, the API log and its pruning."""

    def run(self, args):
        options = parser().parse_args(args)
        registry = open_registry(options.config)
        closed_pipe = False
        with registry.cursor() as cr:
            env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
            try:
                run_command(env, options)
            except importer.ImportRefused as error:
                sys.exit(f'refused, nothing imported:\n{error}')
            except (ValueError, UserError, OutputExists) as error:
                sys.exit(f'ruvo: {error}')
            except BrokenPipeError:
                # what was done stands: only its report went unread
                end_quietly_on_closed_pipe()
                closed_pipe = True
            except OSError as error:
                sys.exit(f'ruvo: {error.filename}: {error.strerror}')
        if closed_pipe:
            sys.exit(1)
