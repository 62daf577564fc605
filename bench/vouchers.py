"""Issuing 100,000 voucher codes on SQLite with the operator command, end to end (goal: under 30 s)."""
import csv
import secrets
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
COUNT = 100_000


def ruvo(directory, *args):
    started = time.perf_counter()
    subprocess.run([sys.executable, '-m', 'odoo', f'--addons-path={ROOT / "addons"}', 'ruvo',
                    '-c', str(Path(directory, 'bench.conf')), *args],
                   cwd=directory, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def main():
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


if __name__ == '__main__':
    main()
