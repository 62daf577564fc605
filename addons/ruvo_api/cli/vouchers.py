"""Issuing voucher codes in bulk, for printing."""
import csv
import secrets
import sys

# No look-alike characters (0/O, 1/I/L, 2/Z, 5/S, 8/B).
CODE_ALPHABET = '34679ACDEFGHJKMNPQRTUVWXY'
MIN_CODE_LENGTH = 10
BATCH = 1000


def new_codes(count, length, taken):
    """``count`` random codes of ``length`` characters, none of them in ``taken`` nor repeated."""
    if length < MIN_CODE_LENGTH:
        raise ValueError(f'a code has at least {MIN_CODE_LENGTH} characters')
    codes = []
    fresh = set()
    while len(codes) < count:
        code = ''.join(secrets.choice(CODE_ALPHABET) for _ in range(length))
        if code not in taken and code not in fresh:
            fresh.add(code)
            codes.append(code)
    return codes


def issue_vouchers(env, product, start_date, count, output, name=None, length=12, end_date=None,
                   progress=sys.stderr):
    """Creates ``count`` draft vouchers for ``product`` and writes them to the CSV file ``output``."""
    taken = {row['code'] for row in env['ruvo.coupon'].search_read([], ['code'])}
    codes = new_codes(count, length, taken)
    name = name or product.name
    with open(output, 'w', newline='', encoding='utf-8') as handle:
        writer = csv.writer(handle)
        writer.writerow(['code', 'name', 'product', 'start_date', 'end_date'])
        for done in range(0, count, BATCH):
            chunk = codes[done:done + BATCH]
            env['ruvo.coupon'].create([
                {'code': code, 'name': name, 'product_id': product.id,
                 'start_date': start_date, 'end_date': end_date or False}
                for code in chunk
            ])
            writer.writerows([code, name, product.name, start_date, end_date or ''] for code in chunk)
            print(f'\rissued {done + len(chunk)}/{count}', end='', file=progress, flush=True)
    print(file=progress)
    return codes
