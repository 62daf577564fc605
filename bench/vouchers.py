"""Vouchers: issuing 100,000 codes, and the voucher list of a customer.

* Issuing 100,000 voucher codes on SQLite with the operator command, end to end
  (goal: under 30 s).
* "/api/post_search_user_coupon" for a customer holding 20 redeemed vouchers, some of
  them choices of a multiple-choice product, through the stand-in's WSGI application
  in this process (``tests/support/inprocess.py``): the CPU time of the request's thread and
  its SQL statements (goal: ≤ 2 ms CPU), median and range of 200 requests.

Run: .venv/bin/python bench/vouchers.py  (``--list`` for the list alone;
TESSAVIN_TEST_DB=postgresql runs the list on PostgreSQL)
"""
import csv
import secrets
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

COUNT = 100_000
LISTED = 20
LIST_ROUNDS = 200


def ruvo(directory, *args):
    started = time.perf_counter()
    subprocess.run([sys.executable, '-m', 'odoo', f'--addons-path={ROOT / "addons"}', 'ruvo',
                    '-c', str(Path(directory, 'bench.conf')), *args],
                   cwd=directory, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def issue_vouchers():
    with tempfile.TemporaryDirectory() as directory:
        conf = Path(directory, 'bench.conf')
        options = f'[options]\ndb_url = sqlite:///{directory}/bench.sqlite\napiv3_key = {secrets.token_hex(16)}\n'
        # the first run installs the addon in a new database, as -i does; the command never makes one
        conf.write_text(options + 'init = ruvo_api\nwithout_demo = True\n', encoding='utf-8')
        Path(directory, 'bench.sqlite').touch()
        products = Path(directory, 'products.csv')
        products.write_text('name,link_id,unit_price\n双人套餐,1001,59\n', encoding='utf-8')
        ruvo(directory, 'import', 'products', str(products))
        conf.write_text(options, encoding='utf-8')
        seconds = ruvo(directory, 'issue-vouchers', '--product', '双人套餐', '--start-date', '2024-05-01',
                       '--count', str(COUNT), '--output', 'codes.csv')
        with open(Path(directory, 'codes.csv'), encoding='utf-8') as handle:
            codes = {row['code'] for row in csv.DictReader(handle)}
        assert len(codes) == COUNT
        print(f'issue-vouchers: {COUNT} unique codes in {seconds:.1f} s on SQLite '
              f'({COUNT / seconds:,.0f} codes/s, goal: under 30 s)')


def customer_with_vouchers(env):
    """A customer holding ``LISTED`` redeemed vouchers of four products, two of them choices of a set."""
    products = env['ruvo.product'].create([{'name': f'菜品{n}', 'link_id': str(1000 + n), 'unit_price': 10.0 + n,
                                            'image': f'http://127.0.0.1/{n}.png'} for n in range(4)])
    env['ruvo.product'].create({'name': '双人套餐', 'link_id': '', 'unit_price': 59.0, 'is_multiple': True,
                                'line_ids': [(0, 0, {'product_id': product.id}) for product in products[2:]]})
    user = env['ruvo.user'].create({'name': '测试用户', 'openid': 'o-list', 'token': secrets.token_urlsafe(32)})
    env['ruvo.coupon'].create([
        {'code': f'LIST{n:04d}', 'name': '午餐券', 'state': 'exchange', 'ruvo_user_id': user.id,
         'product_id': products[n % 4].id, 'start_date': '2025-01-01', 'end_date': '2099-12-31'}
        for n in range(LISTED)])
    return user.token


def voucher_list():
    import odoo

    from tests.support.inprocess import addon_registry, client, measure, post, spread
    from tests.support.database import chosen_kind, throwaway_database

    with tempfile.TemporaryDirectory() as directory, throwaway_database(chosen_kind(), Path(directory)) as db_url:
        registry = addon_registry(db_url, directory)
        try:
            with registry.cursor() as cr:
                token = customer_with_vouchers(odoo.api.Environment(cr, odoo.SUPERUSER_ID, {}))
            app, form = client(registry), {'token': token}
            assert len(post(app, '/api/post_search_user_coupon', form)['data']) == LISTED  # warm-up
            figures = measure(app, '/api/post_search_user_coupon', form, LIST_ROUNDS)
        finally:
            registry.close()
    print(f'post_search_user_coupon, {chosen_kind()}: {LISTED} vouchers; median (range) of {LIST_ROUNDS} requests')
    print(f'  whole request    {spread(figures.wall)}')
    print(f'  CPU              {spread(figures.cpu)}   (goal ≤ 2 ms)')
    print(f'  SQL statements   {spread(figures.statements, 1, "   ")}')


if __name__ == '__main__':
    if '--list' not in sys.argv[1:]:
        issue_vouchers()
    voucher_list()
