"""The addon's own Odoo tests (``addons/ruvo_api/tests/``), run by Odoo 16's test runner the Odoo
way: ``odoo-bin -i ruvo_api --test-enable --test-tags /ruvo_api`` on a database of their own."""
import re
import subprocess

from tests.support.processes import free_port
from odoo16.environment import postgres, write_configuration

# what Odoo 16 logs once the tests ran: "odoo.tests.result: 0 failed, 0 error(s) of 12 tests when loading database"
RESULT = re.compile(r'odoo\.tests\.result: (\d+) failed, (\d+) error\(s\) of (\d+) tests')


def test_the_addons_odoo_tests_pass_in_odoos_runner(odoo16, odoo_database, world, tmp_path):
    database = f'{odoo_database}_tests'
    rcfile = tmp_path / 'odoo.conf'
    # one process: Odoo's runner reports its result ("odoo.tests.result") without workers
    write_configuration(rcfile, odoo16, database, {'http': free_port(), 'gevent': free_port()},
                        {**world.settings(notify_url_base='http://127.0.0.1:9'), 'workers': 0})
    try:
        done = subprocess.run([odoo16['python'], odoo16['odoo_bin'], '-c', str(rcfile), '-i', 'ruvo_api',
                               '--test-enable', '--test-tags', '/ruvo_api', '--stop-after-init'],
                              capture_output=True, text=True, timeout=900)
    finally:
        postgres(f'DROP DATABASE IF EXISTS {database} WITH (FORCE)')
    log = done.stdout + done.stderr
    found = RESULT.findall(log)
    assert done.returncode == 0 and found, log[-6000:]
    failed, errors, ran = map(int, found[-1])
    assert (failed, errors) == (0, 0), '\n'.join(line for line in log.splitlines() if ' ERROR ' in line or 'FAIL' in line)
    assert ran >= 10, log[-3000:]
