"""The operator commands, run the way staff run them: ``python -m odoo ruvo …`` on the session's database."""
from __future__ import annotations

import csv
import datetime
import socket
from pathlib import Path

import pytest
from odoo.tools import config
from simulators.agent import GET_MENU, asmx, menu_entry
from tests.support.operator import OperatorCommand

LOOK_ALIKES = set('0O1IL2Z5S8B')


def write_csv(path: Path, rows: list[list[str]], encoding: str = 'utf-8') -> Path:
    with open(path, 'w', newline='', encoding=encoding) as handle:
        csv.writer(handle).writerows(rows)
    return path


def test_issued_codes_are_unique_unguessable_and_written_for_printing(ruvo, make_product, make_coupon, env,
                                                                      tmp_path):
    product = make_product(name='双人套餐')
    make_coupon(code='EXISTING0001', product_id=product.id)
    done = ruvo('issue-vouchers', '--product', str(product.id), '--start-date', '2024-05-01', '--count', '500',
                '--output', 'codes.csv')
    assert done.returncode == 0, done.stderr
    assert 'issued 500/500' in done.stderr
    with open(tmp_path / 'codes.csv', encoding='utf-8') as handle:
        rows = list(csv.DictReader(handle))
    codes = [row['code'] for row in rows]
    assert len(codes) == len(set(codes)) == 500
    assert all(len(code) == 12 and not LOOK_ALIKES & set(code) for code in codes)
    assert {row['product'] for row in rows} == {'双人套餐'}
    [batch] = {row['batch'] for row in rows}
    assert f'in batch {batch} written' in done.stdout
    with env() as e:
        issued = e['ruvo.coupon'].search([('code', 'in', codes)])
        assert len(issued) == 500
        assert set(issued.mapped('state')) == {'draft'}
        assert issued.mapped('product_id').id == product.id
        assert set(issued.mapped('start_date')) == {datetime.date(2024, 5, 1)}
        assert set(issued.mapped('batch')) == {batch}
        assert e['ruvo.coupon'].search_count([]) == 501


@pytest.mark.parametrize('args, message', [
    (['--count', '5', '--length', '8'], 'at least 10'),
    (['--count', '0'], '--count'),
    (['--count', '5', '--product', 'no such product'], 'no product'),
    (['--count', '5', '--end-date', '2024-04-30'], '--end-date must not be before --start-date'),
], ids=['short-codes', 'no-codes', 'unknown-product', 'end-before-start'])
def test_issuing_refuses_bad_requests_and_writes_nothing(ruvo, make_product, env, args, message):
    product = make_product()
    base = {'--product': str(product.id), '--start-date': '2024-05-01', '--output': 'codes.csv'}
    given = dict(zip(args[::2], args[1::2]))
    done = ruvo('issue-vouchers', *[item for pair in {**base, **given}.items() for item in pair])
    assert done.returncode != 0
    assert message in done.stderr
    with env() as e:
        assert e['ruvo.coupon'].search_count([]) == 0


SHANGHAI_TODAY = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=8))).date()


@pytest.mark.parametrize('args, said, start, end', [
    # valid only in the past: issued, with a warning
    (['--start-date', '2024-01-01', '--end-date', '2024-01-31'],
     'warning: the vouchers are valid to 2024-01-31, already past', '2024-01-01', '2024-01-31'),
    (['--start-date', '2024-01-01'], '', '2024-01-01', None),
    # from today in Shanghai when no start is given, in a batch named after that day
    ([], f'in batch VB{SHANGHAI_TODAY:%Y%m%d}-', SHANGHAI_TODAY.isoformat(), None),
], ids=['validity-over', 'no-last-day', 'from-today'])
def test_issuing_says_what_it_issued(ruvo, make_product, env, args, said, start, end):
    product = make_product()
    done = ruvo('issue-vouchers', '--product', str(product.id), '--count', '2', '--output', 'codes.csv', *args)
    assert done.returncode == 0, done.stderr
    assert said in done.stdout + done.stderr
    assert ('warning' in done.stderr) == ('warning' in said)
    with env() as e:
        issued = e['ruvo.coupon'].search([])
        assert {(str(c.start_date), c.end_date and str(c.end_date) or None) for c in issued} == {(start, end)}
        assert issued.mapped('batch_id').name == issued[0].batch


def test_catalogue_import_round_trip(ruvo, env, tmp_path):
    steps = [
        ('product-types', [['name', 'number', 'image'], ['汉堡', '2', 'http://img/burger.png'], ['饮料', '1', '']]),
        ('products', [['name', 'link_id', 'unit_price', 'type', 'is_multiple', 'remark'],
                      ['牛肉汉堡', '1001', '22.5', '汉堡', 'no', '多汁'],
                      ['可乐', '2001', '6', '饮料', '', ''],
                      ['汉堡三选一', '', '0', '汉堡', 'yes', '']]),
        ('choices', [['parent_product', 'product'], ['汉堡三选一', '牛肉汉堡']]),
        ('accounts', [['name', 'ticket', 'deviceid', 'effective'], ['门店一', 'T-1', 'D-1', '1']]),
        ('keywords', [['name', 'keyword'], ['remark', '少冰，去辣']]),
    ]
    for kind, rows in steps:
        done = ruvo('import', kind, str(write_csv(tmp_path / f'{kind}.csv', rows)))
        assert done.returncode == 0, done.stderr
        assert f'{kind}: {len(rows) - 1} created, 0 updated' in done.stdout
    with env() as e:
        burger = e['ruvo.product'].search([('name', '=', '牛肉汉堡')])
        assert (burger.link_id, burger.unit_price, burger.type_id.name, burger.is_multiple) == \
            ('1001', 22.5, '汉堡', False)
        combo = e['ruvo.product'].search([('name', '=', '汉堡三选一')])
        assert combo.is_multiple and combo.line_ids.product_id == burger
        assert e['ruvo.product.type'].search([('name', '=', '饮料')]).number == 1
        account = e['account.config'].search([])
        assert (account.ticket, account.deviceid, account.effective) == ('T-1', 'D-1', True)
        assert e['keyword.config'].search([('name', '=', 'remark')]).keyword == '少冰，去辣'


@pytest.mark.parametrize('kind, rows, reason', [
    ('products', [['name', 'colour'], ['汉堡', 'red']], 'row 1: unknown columns colour'),
    ('keywords', [['name'], ['remark']], 'row 1: missing columns keyword'),
    ('products', [['name', 'unit_price'], ['汉堡', '22.5'], ['可乐', 'six']], "row 3: unit_price: 'six' is not a number"),
    ('products', [['name', 'unit_price'], ['汉堡', '-2']], "row 2: unit_price: '-2' is not a price in yuan"),
    ('products', [['name', 'unit_price'], ['汉堡', '2.505']], "row 2: unit_price: '2.505' is not a price in yuan"),
    ('products', [['name', 'type'], ['汉堡', '没有的类型']], "row 2: type: no product type named '没有的类型'"),
    ('product-types', [['name', 'number'], ['汉堡', '1'], ['', '2']], 'row 3: name is empty'),
    ('product-types', [['name', 'number'], ['汉堡', '1.5']], "row 2: number: '1.5' is not a whole number"),
    ('accounts', [['ticket', 'effective'], ['T-1', 'maybe']], "row 2: effective: 'maybe' is not yes or no"),
], ids=['unknown-column', 'missing-column', 'bad-number', 'negative-price', 'finer-than-a-fen', 'unknown-type',
        'empty-required', 'bad-whole-number', 'bad-boolean'])
def test_a_bad_row_refuses_the_whole_file(ruvo, env, tmp_path, kind, rows, reason):
    done = ruvo('import', kind, str(write_csv(tmp_path / 'bad.csv', rows)))
    assert done.returncode != 0
    assert 'refused, nothing imported' in done.stderr and reason in done.stderr
    with env() as e:
        for model in ('ruvo.product', 'ruvo.product.type', 'account.config', 'keyword.config'):
            assert e[model].search_count([]) == 0


def set_created(env, order, when):
    with env() as e:
        e['sale.order'].browse(order.id).write({'create_date': when})


def read_csv(path: Path) -> list[dict[str, str]]:
    with open(path, encoding='utf-8') as handle:
        return list(csv.DictReader(handle))


def test_orders_file_by_shanghai_day_with_one_amount_and_refund_each_and_lines_apart(ruvo, make_product, make_order,
                                                                          make_user, env, tmp_path):
    shake, cola = make_product(name='香草奶昔', unit_price=18.5), make_product(name='可乐', unit_price=6.0)
    buyer = make_user()
    lines = [{'product_id': shake.id, 'unit_price': 18.5}, {'product_id': cola.id, 'unit_price': 6.0},
             {'product_id': cola.id, 'unit_price': 6.0}, {'product_id': shake.id, 'unit_price': 0.0,
                                                         'quantity': 2}]
    # 01:54 on the 19th in Shanghai is 17:54 on the 18th in UTC
    early = make_order(buyer, lines=lines, state='done', is_paid=True)
    set_created(env, early, datetime.datetime(2024, 2, 18, 17, 54))
    with env() as e:
        # as the refund rule keeps it when 6.00 of the order is refunded
        e['sale.order'].browse(early.id).write({'refunded_fen': 600})
    # 23:30 on the 18th in Shanghai
    late = make_order(buyer, lines=[{'product_id': cola.id, 'unit_price': 6.0}], state='paid')
    set_created(env, late, datetime.datetime(2024, 2, 18, 15, 30))
    done = ruvo('orders', '--from', '2024-02-19', '--to', '2024-02-19', '--csv', 'orders.csv')
    assert done.returncode == 0, done.stderr
    [row] = read_csv(tmp_path / 'orders.csv')
    assert (row['name'], row['created'], row['state'], row['units'], row['amount'], row['refunded']) == \
        (early.name, '2024-02-19 01:54:00', 'Done', '5', '30.50', '6.00')
    done = ruvo('orders', '--from', '2024-02-19', '--to', '2024-02-19', '--lines', '--csv', 'lines.csv')
    assert done.returncode == 0, done.stderr
    rows = read_csv(tmp_path / 'lines.csv')
    assert 'amount' not in rows[0]
    assert [(row['order'], row['product'], row['total_price']) for row in rows] == \
        [(early.name, '香草奶昔', '18.50'), (early.name, '可乐', '6.00'), (early.name, '可乐', '6.00'),
         (early.name, '香草奶昔', '0.00')]
    table = ruvo('orders', '--to', '2024-02-18').stdout.splitlines()
    assert table[0].split('\t')[:3] == ['name', 'number', 'created']
    assert [line.split('\t')[0] for line in table[1:]] == [late.name]


def test_log_shows_the_newest_entries_filtered_by_title_or_role(ruvo, env):
    with env() as e:
        for minute, (title, role) in enumerate([('创建订单', '前端'), ('微信支付', '微信'), ('微信支付回调', '微信'),
                                                ('兑换优惠券', '前端')]):
            e['api.log'].create({'title': title, 'role': role, 'text': f'entry {minute}',
                                 'time': datetime.datetime(2024, 3, 1, 12, minute)})
    by_role = ruvo('log', '--role', '微信', '-n', '5')
    assert [line.split('] ')[1].split(':')[0] for line in by_role.stdout.splitlines()] == ['微信支付回调', '微信支付']
    newest = ruvo('log', '-n', '1')
    assert newest.stdout.count('\n') == 1 and '兑换优惠券: entry 3' in newest.stdout
    by_title = ruvo('log', '--title', '订单')
    assert 'entry 0' in by_title.stdout and 'entry 1' not in by_title.stdout


def test_prune_log_keeps_the_configured_days_or_those_given(ruvo, env):
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    with env() as e:
        e['api.log'].create([{'title': f'{age} days', 'role': '前端', 'time': now - datetime.timedelta(days=age)}
                             for age in (120, 91, 89, 31, 1)])
    kept = []
    for args, deleted in ((), 2), (('--days', '30'), 2), (('--days', '0'), None):
        done = ruvo('prune-log', *args)
        with env() as e:
            kept.append(e['api.log'].search([]).mapped('title'))
        if deleted is None:
            assert done.returncode != 0 and '--days must be at least 1' in done.stderr
        else:
            assert done.returncode == 0 and done.stdout.startswith(f'{deleted} API log entries'), done.stderr
    assert kept == [['89 days', '31 days', '1 days'], ['1 days'], ['1 days']]


def test_menu_synchronisation_adds_each_new_dish_once(ruvo, sims, env, agent_token, make_product):
    make_product(name='牛肉汉堡', link_id='1001')
    sims.agent.set_menu([{'className': '汉堡', 'menuList': [menu_entry('1001', '牛肉汉堡', 1990),
                                                            menu_entry('1002', '鸡腿汉堡', 1850)]}])
    runs = [ruvo('sync-menu', '--store', 'SH0001', '--date', '2024-03-01') for _ in range(2)]
    assert [run.returncode for run in runs] == [0, 0], runs[0].stderr
    assert [run.stdout.split()[0] for run in runs] == ['1', '0']
    assert sims.agent.calls_to(GET_MENU)[0].json()['storecode'] == 'SH0001'
    with env() as e:
        products = e['ruvo.product'].search([], order='id')
        assert [(p.link_id, p.unit_price, p.type_id.id) for p in products] == [('1001', 22.5, False),
                                                                               ('1002', 18.5, False)]


def test_menu_synchronisation_without_a_menu_fails(ruvo, sims, env, agent_token):
    sims.agent.script(GET_MENU, asmx(1))
    done = ruvo('sync-menu', '--store', 'SH0001')
    assert done.returncode != 0 and 'no menu for store SH0001' in done.stderr
    with env() as e:
        assert e['ruvo.product'].search_count([]) == 0


@pytest.mark.parametrize('command', ['issue-vouchers', 'import', 'sync-menu', 'orders', 'log', 'prune-log', 'refund'])
def test_every_sub_command_explains_itself(ruvo, command):
    done = ruvo(command, '--help')
    assert done.returncode == 0 and 'usage: python -m odoo ruvo' in done.stdout


def test_importing_again_updates_by_natural_key_instead_of_duplicating(ruvo, env, tmp_path):
    steps = [
        ('product-types', [['name', 'number'], ['饮品', '1']], '1 created, 0 updated'),
        ('product-types', [['name', 'number'], ['饮品', '3'], ['甜品', '4']], '1 created, 1 updated'),
        ('products', [['name', 'link_id', 'unit_price', 'type'], ['香草奶昔', '3001', '18', '饮品'],
                      ['饮品任选', '', '20', '饮品']], '2 created, 0 updated'),
        # the link id finds the product whatever its name; an offer without link id is found by name
        ('products', [['name', 'link_id', 'unit_price'], ['香草奶昔（大）', '3001', '21'], ['饮品任选', '', '22']],
         '0 created, 2 updated'),
        ('choices', [['parent_product', 'product'], ['饮品任选', '香草奶昔（大）']], '1 created, 0 updated'),
        ('choices', [['parent_product', 'product'], ['饮品任选', '香草奶昔（大）']], '0 created, 1 updated'),
        ('accounts', [['name', 'ticket'], ['门店一', 'T-1']], '1 created, 0 updated'),
        ('accounts', [['name', 'ticket'], ['一号门店', 'T-1']], '0 created, 1 updated'),
        ('keywords', [['name', 'keyword'], ['remark', '少冰']], '1 created, 0 updated'),
        ('keywords', [['name', 'keyword'], ['remark', '少冰，去辣']], '0 created, 1 updated'),
    ]
    for step, (kind, rows, counted) in enumerate(steps):
        done = ruvo('import', kind, str(write_csv(tmp_path / f'{step}.csv', rows)))
        assert done.returncode == 0, done.stderr
        assert f'{kind}: {counted}' in done.stdout
    with env() as e:
        assert [(t.name, t.number) for t in e['ruvo.product.type'].search([], order='name')] == \
            [('甜品', 4), ('饮品', 3)]
        shake = e['ruvo.product'].search([('link_id', '=', '3001')])
        assert (shake.name, shake.unit_price, shake.type_id.name) == ('香草奶昔（大）', 21.0, '饮品')
        assert e['ruvo.product'].search_count([]) == 2
        assert e['ruvo.product.line'].search_count([]) == 1
        assert e['account.config'].search([]).mapped('name') == ['一号门店']
        assert e['keyword.config'].search([]).mapped('keyword') == ['少冰，去辣']


def test_every_bad_row_is_reported_and_nothing_written(ruvo, env, tmp_path):
    rows = [['name', 'link_id', 'unit_price'], ['香草奶昔', '3001', '18'], ['可乐', '2001', 'six'],
            ['香草奶昔（大）', '3001', '21'], ['', '4001', '5'], ['雪碧', '5001', '6']]
    done = ruvo('import', 'products', str(write_csv(tmp_path / 'bad.csv', rows)))
    assert done.returncode != 0
    reasons = [line.split(': ', 1)[1] for line in done.stderr.splitlines()[1:]]
    assert reasons == ["row 3: unit_price: 'six' is not a number",
                       'row 4: same link_id, or name when link_id is empty as row 2',
                       'row 5: name is empty']
    with env() as e:
        assert e['ruvo.product'].search_count([]) == 0


@pytest.mark.parametrize('encoding, given', [
    ('utf-8', None), ('utf-8-sig', None), ('gbk', None), ('gb18030', None), ('gbk', 'gbk'), ('utf-8-sig', 'utf-8-sig'),
])
def test_spreadsheet_encodings_are_read(ruvo, env, tmp_path, encoding, given):
    path = write_csv(tmp_path / 'products.csv', [['name', 'link_id', 'remark'], ['香草奶昔', '3001', '冰爽，少糖']],
                     encoding=encoding)
    done = ruvo('import', 'products', str(path), *(['--encoding', given] if given else []))
    assert done.returncode == 0, done.stderr
    with env() as e:
        assert e['ruvo.product'].search([]).read(['name', 'remark'])[0] | {'id': 0} == \
            {'id': 0, 'name': '香草奶昔', 'remark': '冰爽，少糖'}


@pytest.mark.parametrize('given, reason', [
    ('utf-8', 'not readable as utf-8 (byte 0xcf at offset 14)'),
    ('klingon', "unknown encoding 'klingon'"),
])
def test_a_file_not_in_the_given_encoding_is_refused(ruvo, env, tmp_path, given, reason):
    path = write_csv(tmp_path / 'products.csv', [['name', 'link_id'], ['香草奶昔', '3001']], encoding='gbk')
    done = ruvo('import', 'products', str(path), '--encoding', given)
    assert done.returncode != 0 and reason in done.stderr
    with env() as e:
        assert e['ruvo.product'].search_count([]) == 0


def test_import_help_lists_the_columns_of_every_kind(ruvo):
    shown = ruvo('import', '--help').stdout
    for listed in ['products: name (required), link_id, unit_price, image, remark, type, is_multiple',
                   'product-types: name (required), number, image', 'choices: parent_product (required)',
                   'accounts: name, ticket (required)', 'keywords: name (required), keyword (required)']:
        assert listed in shown


def test_a_batch_is_exported_again_voided_and_extended_by_the_command(ruvo, make_product, env, tmp_path):
    product = make_product(name='双人套餐')
    issued = ruvo('issue-vouchers', '--product', '双人套餐', '--start-date', '2099-03-01', '--end-date',
                  '2099-03-31', '--count', '3', '--batch', '春节', '--output', 'codes.csv')
    assert issued.returncode == 0, issued.stderr
    codes = [row['code'] for row in read_csv(tmp_path / 'codes.csv')]
    again = ruvo('issue-vouchers', '--product', str(product.id), '--start-date', '2024-03-01', '--count', '1',
                 '--batch', '春节', '--output', 'more.csv')
    assert again.returncode != 0 and "batch '春节' exists already" in again.stderr

    assert ruvo('export-vouchers', '--batch', '春节', '--output', 'again.csv').returncode == 0
    exported = read_csv(tmp_path / 'again.csv')
    assert [(row['code'], row['batch'], row['state'], row['end_date']) for row in exported] == \
        [(code, '春节', 'Issued', '2099-03-31') for code in codes]

    extended = ruvo('extend-vouchers', '--to', '2099-06-30', codes[0], codes[1])
    assert extended.returncode == 0 and '2 vouchers valid to 2099-06-30' in extended.stdout
    voided = ruvo('void-vouchers', '--batch', '春节')
    assert voided.returncode == 0 and '3 vouchers void' in voided.stdout
    with env() as e:
        found = e['ruvo.coupon'].search([('code', 'in', codes)], order='id')
        assert found.mapped('state') == ['void'] * 3
        assert [str(day) for day in found.mapped('end_date')] == ['2099-06-30', '2099-06-30', '2099-03-31']


def test_a_batch_is_voided_or_extended_in_its_still_usable_vouchers(ruvo, make_coupon, env):
    for code, state in [('B1ISSUED0001', 'draft'), ('B1HELD000001', 'exchange'), ('B1SPENT00001', 'done')]:
        make_coupon(code=code, state=state, batch='B1', end_date='2099-12-31')
    extended = ruvo('extend-vouchers', '--to', '2100-01-31', '--batch', 'B1')
    assert extended.returncode == 0 and '2 vouchers valid to 2100-01-31' in extended.stdout, extended.stderr
    voided = ruvo('void-vouchers', '--batch', 'B1')
    assert voided.returncode == 0 and '2 vouchers void' in voided.stdout, voided.stderr
    with env() as e:
        found = e['ruvo.coupon'].search([('batch', '=', 'B1')], order='code')
        assert [(c.code, c.state, str(c.end_date)) for c in found] == [
            ('B1HELD000001', 'void', '2100-01-31'), ('B1ISSUED0001', 'void', '2100-01-31'),
            ('B1SPENT00001', 'done', '2099-12-31')]
    again = ruvo('void-vouchers', '--batch', 'B1')
    assert again.returncode != 0 and 'batch B1 has no voucher still usable' in again.stderr


@pytest.mark.parametrize('args, refusal', [
    (['void-vouchers'], 'name the vouchers: --batch BATCH or codes'),
    (['void-vouchers', '--batch', 'nope'], "no batch 'nope'"),
    (['void-vouchers', 'NOSUCHCODE01', 'SPENT0000001'], 'no voucher NOSUCHCODE01'),
    (['void-vouchers', 'SPENT0000001', 'ISSUED000001'], 'Only issued or redeemed vouchers can be voided: SPENT0000001'),
    (['extend-vouchers', '--to', '2099-06-30', 'ISSUED000001'], 'would shorten'),
    (['export-vouchers', '--batch', 'nope', '--output', 'x.csv'], "no batch 'nope'"),
])
def test_voucher_commands_refuse_what_they_cannot_do_and_change_nothing(ruvo, make_coupon, env, args, refusal):
    make_coupon(code='SPENT0000001', state='done')
    make_coupon(code='ISSUED000001', end_date='2099-12-31')
    done = ruvo(*args)
    assert done.returncode != 0 and refusal in done.stderr
    assert done.stderr.count('\n') == 1
    with env() as e:
        found = e['ruvo.coupon'].search([], order='code')
        assert [(c.code, c.state, str(c.end_date)) for c in found] == \
            [('ISSUED000001', 'draft', '2099-12-31'), ('SPENT0000001', 'done', 'False')]



@pytest.mark.parametrize('args, refusal', [
    (['settle-lines', 'RV0000', '--retry'], "ruvo: no order 'RV0000'"),
    (['settle-refund', 'RF0000'], "ruvo: no refund 'RF0000'"),
], ids=['settle-lines', 'settle-refund'])
def test_a_command_naming_a_record_that_does_not_exist_refuses_in_one_line(ruvo, args, refusal):
    done = ruvo(*args)
    assert (done.returncode, done.stdout, done.stderr) == (1, '', refusal + '\n')

OUTPUTS = {
    'issue-vouchers': ['issue-vouchers', '--product', '双人套餐', '--start-date', '2024-03-01', '--count', '2',
                       '--output', 'out.csv'],
    'export-vouchers': ['export-vouchers', '--batch', 'B1', '--output', 'out.csv'],
    'orders': ['orders', '--csv', 'out.csv'],
    'orders --lines': ['orders', '--lines', '--csv', 'out.csv'],
    'report sales': ['report', 'sales', '--csv', 'out.csv'],
    'report vouchers': ['report', 'vouchers', '--csv', 'out.csv'],
    'report refunds': ['report', 'refunds', '--csv', 'out.csv'],
}


@pytest.mark.parametrize('args', OUTPUTS.values(), ids=OUTPUTS)
def test_an_existing_output_file_is_replaced_only_with_force(ruvo, make_product, make_coupon, env, tmp_path, args):
    make_coupon(code='BATCHED00001', product_id=make_product(name='双人套餐').id, batch='B1')
    kept = tmp_path / 'out.csv'
    kept.write_text('1,000 codes printed yesterday\n', encoding='utf-8')
    refused = ruvo(*args)
    assert refused.returncode != 0
    assert refused.stderr == 'ruvo: out.csv exists; give --force to replace it\n'
    assert kept.read_text(encoding='utf-8') == '1,000 codes printed yesterday\n'
    with env() as e:
        assert e['ruvo.coupon'].search_count([]) == 1
    forced = ruvo(*args, '--force')
    assert forced.returncode == 0, forced.stderr
    assert kept.read_text(encoding='utf-8').split(',')[0] in {'code', 'name', 'order', 'day', 'batch', 'state'}


@pytest.mark.parametrize('options, args, message', [
    (None, ['log'], "ruvo: no configuration: give -c FILE, the server's configuration file"),
    (None, ['-c', 'missing.conf', 'log'], 'ruvo: configuration file missing.conf not found'),
    ({'db_url': 'sqlite:///gone/odoo.sqlite'}, ['log'],
     'ruvo: the database of {conf} does not exist or does not answer'),
    ({'db_url': 'postgresql://postgres@127.0.0.1:5432/ruvo_no_such_database'}, ['log'],
     'ruvo: the database of {conf} does not exist or does not answer'),
], ids=['no-config', 'missing-config', 'missing-sqlite-file', 'missing-postgresql-database'])
def test_a_missing_database_or_configuration_is_one_line_naming_it(tmp_path, options, args, message):
    ruvo = OperatorCommand(tmp_path, options or {})
    done = ruvo(*args, conf=options is not None)
    assert (done.returncode, done.stderr) == (1, message.format(conf=ruvo.conf) + '\n')
    assert not (tmp_path / 'gone').exists()


@pytest.mark.parametrize('args, message', [
    (['import', 'products', 'nowhere.csv'], 'ruvo: nowhere.csv: No such file or directory'),
    (['orders', '--csv', 'no/such/folder/orders.csv'], 'ruvo: no/such/folder/orders.csv: No such file or directory'),
], ids=['missing-input', 'output-folder-missing'])
def test_a_file_that_cannot_be_opened_is_one_line_naming_it(ruvo, args, message):
    done = ruvo(*args)
    assert (done.returncode, done.stderr) == (1, message + '\n')


def test_a_closed_pipe_ends_quietly(ruvo, env):
    with env() as e:
        e['api.log'].create([{'title': '查询菜单开始', 'role': '卡券', 'text': 'x' * 200} for _ in range(2000)])
    with ruvo.start('log', '-n', '2000') as running:
        assert '查询菜单开始' in running.stdout.readline()
        running.stdout.close()
        assert running.wait(timeout=60) == 1
        assert running.stderr.read() == ''


def closed_port_url() -> str:
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return f'http://127.0.0.1:{probe.getsockname()[1]}'


@pytest.mark.parametrize('call, setting, fault, shown', [
    ('menu', None, ('agent', '/RUVOCore.asmx/RUVOAPI_GetMenu'), '[卡券后台] 外部调用失败: 502 '),
    ('menu', 'agent_url', None, '[卡券后台] 外部调用失败: ConnectionError: '),
    ('prepayment', None, ('wechat_pay', '/v3/pay/transactions/jsapi'), '[微信] 外部调用失败: 502 '),
    ('prepayment', 'wechat_pay_url', None, '[微信] 外部调用失败: ConnectionError: '),
], ids=['menu-server-error', 'menu-no-answer', 'prepayment-server-error', 'prepayment-no-answer'])
def test_failed_outside_calls_reach_the_log_command(ruvo, api, env, sims, user, make_order, make_product,
                                                    monkeypatch, call, setting, fault, shown):
    with env() as e:
        e['account.config'].create({'name': 'A1', 'ticket': 'T1', 'deviceid': 'D1'})
    order = make_order(user, lines=[{'product_id': make_product().id, 'unit_price': 19.9}])
    if fault:
        party, path = fault
        getattr(sims, party).fail(path, 502)
    else:
        monkeypatch.setitem(config, setting, closed_port_url())
    if call == 'menu':
        api.post('/api/post_menu_list', data={'date': '2024-03-01', 'storecode': 'SH0001'})
    else:
        api.post_json('/api/wechat_jsapi_payment', {'token': user.token, 'order_id': order.id})
    logged = ruvo('log', '--title', '外部调用失败').stdout.splitlines()
    assert len(logged) == 1 and shown in logged[0]
