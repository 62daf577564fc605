"""The operator commands, run the way staff run them: ``python -m odoo ruvo …`` on the session's database."""
from __future__ import annotations

import csv
import datetime
import subprocess
import sys
from pathlib import Path

import pytest
from odoo.tools import config
from simulators.agent import GET_MENU, asmx, menu_entry

ROOT = Path(__file__).resolve().parent.parent
LOOK_ALIKES = set('0O1IL2Z5S8B')


@pytest.fixture
def ruvo(registry, service_config, tmp_path):
    """Runs one operator command against the test database and the agent simulator, named in a
    configuration file as staff do; returns the finished process."""
    conf = tmp_path / 'server.conf'
    conf.write_text(f'[options]\ndb_url = {config["db_url"]}\nagent_url = {service_config["agent_url"]}\n'
                    f'menu_image_url = {service_config["menu_image_url"]}\n', encoding='utf-8')

    def run(*args: str) -> subprocess.CompletedProcess:
        command = [sys.executable, '-m', 'odoo', f'--addons-path={ROOT / "addons"}', 'ruvo', '-c', str(conf), *args]
        return subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    return run


def write_csv(path: Path, rows: list[list[str]]) -> Path:
    with open(path, 'w', newline='', encoding='utf-8') as handle:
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
    with env() as e:
        issued = e['ruvo.coupon'].search([('code', 'in', codes)])
        assert len(issued) == 500
        assert set(issued.mapped('state')) == {'draft'}
        assert issued.mapped('product_id').id == product.id
        assert set(issued.mapped('start_date')) == {datetime.date(2024, 5, 1)}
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
        assert f'{len(rows) - 1} {kind} imported' in done.stdout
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
    ('products', [['name', 'type'], ['汉堡', '没有的类型']], "row 2: type: no product type named '没有的类型'"),
    ('product-types', [['name', 'number'], ['汉堡', '1'], ['', '2']], 'row 3: name is empty'),
    ('accounts', [['ticket', 'effective'], ['T-1', 'maybe']], "row 2: effective: 'maybe' is not yes or no"),
], ids=['unknown-column', 'missing-column', 'bad-number', 'unknown-type', 'empty-required', 'bad-boolean'])
def test_a_bad_row_refuses_the_whole_file(ruvo, env, tmp_path, kind, rows, reason):
    done = ruvo('import', kind, str(write_csv(tmp_path / 'bad.csv', rows)))
    assert done.returncode != 0
    assert 'refused, nothing imported' in done.stderr and reason in done.stderr
    with env() as e:
        for model in ('ruvo.product', 'ruvo.product.type', 'account.config', 'keyword.config'):
            assert e[model].search_count([]) == 0


def test_orders_of_a_period_export_with_their_lines(ruvo, make_product, make_order, make_user, env, tmp_path):
    product = make_product(name='可乐')
    buyer = make_user()
    inside = make_order(buyer, lines=[{'product_id': product.id, 'unit_price': 6.0},
                                      {'product_id': product.id, 'unit_price': 0.0}], state='paid')
    outside = make_order(buyer, lines=[{'product_id': product.id, 'unit_price': 6.0}], state='paid')
    cancelled = make_order(buyer, state='cancel')
    with env() as e:
        e['sale.order'].browse(outside.id).write({'create_date': datetime.datetime(2024, 1, 31, 23, 0)})
        for order_id in (inside.id, cancelled.id):
            e['sale.order'].browse(order_id).write({'create_date': datetime.datetime(2024, 2, 10, 8, 0)})
    done = ruvo('orders', '--from', '2024-02-01', '--to', '2024-02-29', '--state', 'paid', '--csv', 'orders.csv')
    assert done.returncode == 0, done.stderr
    with open(tmp_path / 'orders.csv', encoding='utf-8') as handle:
        rows = list(csv.DictReader(handle))
    assert [(row['name'], row['product'], row['unit_price']) for row in rows] == \
        [(inside.name, '可乐', '6.0'), (inside.name, '可乐', '0.0')]
    assert {row['amount'] for row in rows} == {'6.0'}
    listed = ruvo('orders', '--from', '2024-02-01', '--to', '2024-02-29')
    assert listed.returncode == 0, listed.stderr
    assert sorted(line.split('\t')[0] for line in listed.stdout.splitlines()) == \
        sorted([inside.name, inside.name, cancelled.name])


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


@pytest.mark.parametrize('command', ['issue-vouchers', 'import', 'sync-menu', 'orders', 'log', 'prune-log'])
def test_every_sub_command_explains_itself(ruvo, command):
    done = ruvo(command, '--help')
    assert done.returncode == 0 and 'usage: python -m odoo ruvo' in done.stdout
