"""Operator commands: what the staff run on the host to set the service up and look after it.

Odoo 16 runs them as ``odoo-bin --addons-path=… ruvo -c FILE …`` (the database is the
file's ``db_name``), the stand-in as ``python -m odoo --addons-path=… ruvo -c FILE …``.
"""
import argparse
import datetime
import sys

import odoo
from odoo.cli import Command
from odoo.tools import config

from ..helpers.menu_sync import MenuUnavailable, sync_local_menu
from ..helpers.settings import setting
from ..models.ruvo_coupon import local_today
from . import importer, reports, vouchers


def date_text(value):
    try:
        return datetime.date.fromisoformat(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f'{value!r} is not a date (YYYY-MM-DD)') from None


def parser():
    main = argparse.ArgumentParser(prog='python -m odoo ruvo', description=__doc__.split('\n')[0])
    main.add_argument('-c', '--config', help='server configuration file')
    commands = main.add_subparsers(dest='command', required=True, metavar='command')

    issue = commands.add_parser('issue-vouchers', help='issue new voucher codes for a product, written to a CSV file')
    issue.add_argument('--product', required=True, help='id or exact name of the product the vouchers buy')
    issue.add_argument('--start-date', required=True, type=date_text, help='first day of validity, YYYY-MM-DD')
    issue.add_argument('--end-date', type=date_text,
                       help='last day of validity, YYYY-MM-DD (default: none, valid from the start date on)')
    issue.add_argument('--count', required=True, type=int, help='how many codes')
    issue.add_argument('--name', help="the vouchers' display name (default: the product's name)")
    issue.add_argument('--length', type=int, default=12, help='characters a code (at least 10; default 12)')
    issue.add_argument('--output', required=True, help='CSV file for printing')

    sync = commands.add_parser('sync-menu', help="add products for the dishes of a store's agent menu not yet local")
    sync.add_argument('--store', required=True, help='store code at the agent')
    sync.add_argument('--date', type=date_text, help='menu date, YYYY-MM-DD (default: today in Asia/Shanghai)')

    load = commands.add_parser('import', help='import records from a CSV file with a header row')
    load.add_argument('kind', choices=sorted(importer.KINDS))
    load.add_argument('file')

    orders = commands.add_parser('orders', help="list the orders of a period, or export them to CSV")
    orders.add_argument('--from', dest='date_from', type=date_text, help='first day, YYYY-MM-DD')
    orders.add_argument('--to', dest='date_to', type=date_text, help='last day, YYYY-MM-DD')
    orders.add_argument('--state', choices=['draft', 'paid', 'pick', 'done', 'fail', 'cancel'])
    orders.add_argument('--csv', dest='output', help='write CSV to this file instead of a table')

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
        sys.exit(f'{"no" if not found else "more than one"} product {key!r}')
    return found


def run_command(env, options):
    if options.command == 'issue-vouchers':
        if options.count < 1:
            sys.exit('--count must be at least 1')
        if options.end_date and options.end_date < options.start_date:
            sys.exit('--end-date must not be before --start-date')
        product = find_product(env, options.product)
        try:
            codes = vouchers.issue_vouchers(env, product, options.start_date, options.count, options.output,
                                            name=options.name, length=options.length, end_date=options.end_date)
        except ValueError as error:
            sys.exit(str(error))
        print(f'{len(codes)} vouchers for {product.name} written to {options.output}')
    elif options.command == 'sync-menu':
        try:
            created = sync_local_menu(env, options.store, (options.date or local_today()).isoformat())
        except MenuUnavailable as error:
            sys.exit(f'no menu for store {options.store}: {error}')
        print(f'{len(created)} products added (without a type: give each one before the menu shows it)')
    elif options.command == 'import':
        try:
            count = importer.import_file(env, options.kind, options.file)
        except importer.ImportRefused as error:
            sys.exit(f'refused, nothing imported: {error}')
        print(f'{count} {options.kind} imported')
    elif options.command == 'orders':
        reports.export_orders(env, output=options.output, date_from=options.date_from,
                              date_to=options.date_to, state=options.state)
    elif options.command == 'log':
        reports.show_log(env, limit=options.limit, title=options.title, role=options.role)
    elif options.command == 'prune-log':
        days = setting('api_log_days') if options.days is None else options.days
        if days < 1:
            sys.exit('--days must be at least 1')
        print(f'{env["api.log"]._prune(days)} API log entries older than {days} days deleted')


class Ruvo(Command):
    """Operator commands: issue vouchers, import records, synchronise a menu, list orders, read and prune the API log."""

    def run(self, args):
        options = parser().parse_args(args)
        if options.config:
            config.parse_config(['-c', options.config])
        registry = odoo.registry(config.get('db_name'))
        with registry.cursor() as cr:
            env = odoo.api.Environment(cr, odoo.SUPERUSER_ID, {})
            run_command(env, options)
