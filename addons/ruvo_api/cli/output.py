"""Where the commands write: CSV files that are never silently replaced, or tables on standard output."""
import csv
import sys


class OutputExists(Exception):
    """The output file exists and ``--force`` was not given."""


def open_output(path, force=False):
    """``path`` opened for writing CSV; an existing file is replaced only with ``force``."""
    try:
        return open(path, 'w' if force else 'x', newline='', encoding='utf-8')
    except FileExistsError:
        raise OutputExists(f'{path} exists; give --force to replace it') from None


def write_rows(header, rows, output=None, force=False):
    """``rows`` under ``header``: as CSV to the file ``output``, else as a tab-separated table."""
    if output:
        with open_output(output, force) as handle:
            writer = csv.writer(handle)
            writer.writerow(header)
            writer.writerows(rows)
        return
    for row in [header, *rows]:
        say('\t'.join('' if value is None else str(value) for value in row))


def say(text='', end='\n', out=None, flush=False):
    """Writes ``text`` for the operator: to standard output, or ``out``."""
    out = out or sys.stdout
    out.write(text + end)
    if flush:
        out.flush()
