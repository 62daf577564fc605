"""The operator command on a real Odoo 16, found the Odoo 16 way and run on the file's ``db_name``."""
import subprocess

import pytest


def ruvo(odoo, *args):
    command = [*odoo.odoo_bin, f'--addons-path={odoo.addons_path}', 'ruvo', '-c', str(odoo.rcfile), *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def test_the_operator_command_is_found_and_reads_the_database_of_the_file(odoo, tmp_path):
    odoo.call('ruvo.product', 'create', {'name': '双人套餐', 'link_id': '3001', 'unit_price': 59.0})
    done = ruvo(odoo, 'issue-vouchers', '--product', '双人套餐', '--start-date', '2024-05-01', '--count', '3',
                '--output', str(tmp_path / 'codes.csv'))
    assert done.returncode == 0, done.stderr[-3000:]
    assert '3 vouchers for 双人套餐' in done.stdout
    assert odoo.call('ruvo.coupon', 'search_count', [('product_id.name', '=', '双人套餐')]) == 3


def test_without_the_addons_path_first_the_command_is_unknown(odoo):
    done = subprocess.run([*odoo.odoo_bin, 'ruvo', '-c', str(odoo.rcfile), 'log'], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode != 0 and "Unknown command 'ruvo'" in done.stderr


def test_a_refund_from_the_command_goes_through_the_same_refund_as_the_form(odoo, paid_order):
    order_id, name = paid_order(2000)
    done = ruvo(odoo, 'refund', name, '--amount', '5')
    assert done.returncode == 0, done.stderr[-3000:]
    [refund] = odoo.call('sale.refund.order', 'search_read', [('sale_order_id', '=', order_id)], ['name', 'amount'])
    assert done.stdout.startswith(f'refund {refund["name"]} of order {name}: 5.00 yuan, ')
    assert refund['amount'] == 5.0
    refused = ruvo(odoo, 'refund', name, '--amount', '15.01')
    assert (refused.returncode, refused.stderr.splitlines()[-1]) == (
        1, f'ruvo: 15.01 yuan is more than the 15.00 yuan left to refund on order {name}')


@pytest.mark.parametrize('args, code, said', [
    (['issue-vouchers', '--product', '双人套餐', '--start-date', '2024-01-01', '--end-date', '2024-01-31',
      '--count', '1', '--output', 'past.csv'], 0, 'warning: the vouchers are valid to 2024-01-31, already past'),
    (['import', 'products', 'negative.csv'], 1, "row 2: unit_price: '-2' is not a price in yuan"),
    (['orders', '--state', 'done'], 0, '\tDone\t'),
], ids=['validity-over', 'negative-price', 'states-in-words'])
def test_the_command_refuses_warns_and_prints_in_words(odoo, paid_order, tmp_path, monkeypatch, args, code, said):
    monkeypatch.chdir(tmp_path)
    (tmp_path / 'negative.csv').write_text('name,unit_price\n汉堡,-2\n', encoding='utf-8')
    paid_order(2990)
    done = ruvo(odoo, *args)
    assert done.returncode == code, done.stderr[-3000:]
    assert said in done.stdout + done.stderr
