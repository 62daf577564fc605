"""Issuing voucher codes in bulk, for printing; exporting, voiding and extending a batch or a selection."""
import csv
import secrets
import sys

from ..helpers.local_time import LOCAL_TIME
from .figures import state_word
from .output import open_output, say, write_rows

# No look-alike characters (0/O, 1/I/L, 2/Z, 5/S, 8/B).
CODE_ALPHABET = '34679ACDEFGHJKMNPQRTUVWXY'
MIN_CODE_LENGTH = 10
BATCH = 1000
CODE_COLUMNS = ['code', 'name', 'product', 'start_date', 'end_date', 'batch']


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


def new_batch(env, batch=None):
    """The batch name for a new issue: ``batch`` when no voucher has it yet, else the next of the sequence."""
    if not batch:
        return env['ir.sequence'].with_context(tz=LOCAL_TIME.zone).next_by_code('ruvo.coupon.batch')
    if env['ruvo.coupon.batch'].search_count([('name', '=', batch)]):
        raise ValueError(f'batch {batch!r} exists already')
    return batch


def issue_vouchers(env, product, start_date, count, output, name=None, length=12, end_date=None,
                   batch=None, force=False, progress=sys.stderr):
    """Creates ``count`` draft vouchers for ``product`` in one batch and writes them to the CSV file ``output``.

    Returns the batch name and the codes.
    """
    taken = {row['code'] for row in env['ruvo.coupon'].search_read([], ['code'])}
    codes = new_codes(count, length, taken)
    batch = new_batch(env, batch)
    name = name or product.name
    with open_output(output, force) as handle:
        writer = csv.writer(handle)
        writer.writerow(CODE_COLUMNS)
        for done in range(0, count, BATCH):
            chunk = codes[done:done + BATCH]
            env['ruvo.coupon'].create([
                {'code': code, 'name': name, 'product_id': product.id, 'batch': batch,
                 'start_date': start_date, 'end_date': end_date or False}
                for code in chunk
            ])
            writer.writerows([code, name, product.name, start_date, end_date or '', batch] for code in chunk)
            say(f'\rissued {done + len(chunk)}/{count}', end='', out=progress, flush=True)
    say(out=progress)
    return batch, codes


def chosen_vouchers(env, batch=None, codes=()):
    """The vouchers of ``batch`` and those named by ``codes``; every code must exist."""
    coupons = env['ruvo.coupon']
    if batch:
        coupons |= coupons.search([('batch', '=', batch)], order='id')
        if not coupons:
            raise ValueError(f'no batch {batch!r}')
    if codes:
        named = env['ruvo.coupon'].search([('code', 'in', list(codes))], order='id')
        unknown = sorted(set(codes) - set(named.mapped('code')))
        if unknown:
            raise ValueError(f'no voucher {", ".join(unknown)}')
        coupons |= named
    return coupons


def export_vouchers(env, batch, output, force=False):
    """Writes the codes of ``batch`` again, as ``issue-vouchers`` wrote them, with their state; returns how many."""
    coupons = chosen_vouchers(env, batch=batch)
    write_rows(CODE_COLUMNS + ['state'], (
        [c.code, c.name or '', c.product_id.name or '', c.start_date or '', c.end_date or '', c.batch, state_word(c)]
        for c in coupons), output=output, force=force)
    return len(coupons)
