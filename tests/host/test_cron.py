"""``ir.cron`` as Odoo 16 runs it: data files, due jobs, their next run, triggers, one runner a job."""
import datetime
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import odoo
from odoo import fields
from odoo.modules.loading import install_addons
from odoo.modules.registry import Registry
from odoo.service.cron import CronThread

from tests.host.probe_stack import FIXTURE_ADDONS
from tests.support.database import chosen_kind, throwaway_database

NOW = datetime.datetime(2030, 1, 1, 12, 0, 0)
JOBS = ('ir_cron_tick', 'ir_cron_first', 'ir_cron_fail')


@pytest.fixture(scope='module')
def cron_registry(tmp_path_factory):
    if str(FIXTURE_ADDONS) not in odoo.addons.__path__:
        odoo.addons.__path__.append(str(FIXTURE_ADDONS))
    with throwaway_database(chosen_kind(), tmp_path_factory.mktemp('cron')) as db_url:
        registry = Registry(db_url, ['cron_probe'])
        install_addons(registry, ['cron_probe'])
        yield registry
        registry.close()


@pytest.fixture
def cron_env(cron_registry):
    """``with cron_env() as env:`` a superuser environment committed at the end."""
    def make():
        return odoo.api.Environment(cron_registry.cursor(), odoo.SUPERUSER_ID, {})

    class Block:
        def __enter__(self):
            self.env = make()
            return self.env

        def __exit__(self, kind, *rest):
            if kind is None:
                self.env.cr.commit()
            self.env.cr.close()
    return Block


@pytest.fixture
def jobs(cron_env):
    """Every probe job due now (``nextcall`` a minute ago) and active, with no tick and no trigger."""
    with cron_env() as env:
        env['cron.probe.tick'].search([]).unlink()
        env['ir.cron.trigger'].search([]).unlink()
        for xmlid, numbercall in zip(JOBS, (-1, 2, -1)):
            env.ref(f'cron_probe.{xmlid}').write({'nextcall': fields.Datetime.now() - datetime.timedelta(minutes=1),
                                                  'active': True, 'numbercall': numbercall, 'doall': False})
    return cron_env


def ticks(cron_env):
    with cron_env() as env:
        return env['cron.probe.tick'].search([], order='id').mapped('name')


def job(cron_env, xmlid):
    with cron_env() as env:
        record = env.ref(f'cron_probe.{xmlid}')
        return {'nextcall': record.nextcall, 'numbercall': record.numbercall, 'active': record.active,
                'lastcall': record.lastcall}


def run_jobs(cron_registry):
    cron_registry['ir.cron']._process_jobs(cron_registry.db_name)


def test_a_data_file_names_the_jobs_model_by_its_external_id(cron_env, jobs):
    with cron_env() as env:
        tick = env.ref('cron_probe.ir_cron_tick')
        assert (tick.model_id.model, tick.state, tick.interval_number, tick.interval_type) == \
            ('cron.probe.tick', 'code', 5, 'minutes')
        assert env.ref('cron_probe.model_cron_probe_tick').model == 'cron.probe.tick'


def test_reloading_the_addon_keeps_a_noupdate_job_as_staff_changed_it(cron_registry, cron_env, jobs):
    with cron_env() as env:
        env.ref('cron_probe.ir_cron_tick').interval_number = 9
    install_addons(cron_registry, ['cron_probe'])
    with cron_env() as env:
        assert env.ref('cron_probe.ir_cron_tick').interval_number == 9
        assert env['ir.cron'].search_count([]) == len(JOBS)
        env.ref('cron_probe.ir_cron_tick').interval_number = 5


def test_due_jobs_run_by_priority_each_in_its_own_transaction(cron_registry, jobs):
    run_jobs(cron_registry)
    # the failing job's work is rolled back; the others' is kept
    assert ticks(jobs) == ['first', 'tick']


@pytest.mark.parametrize('xmlid, numbercall, active, step', [
    ('ir_cron_tick', -1, True, datetime.timedelta(minutes=5)),
    ('ir_cron_first', 1, True, datetime.timedelta(hours=1)),
    ('ir_cron_fail', -1, True, datetime.timedelta(days=1)),
])
def test_a_run_plans_the_next_one_after_now_and_counts_the_calls(cron_registry, jobs, xmlid, numbercall, active, step):
    before = job(jobs, xmlid)
    run_jobs(cron_registry)
    after = job(jobs, xmlid)
    assert (after['numbercall'], after['active']) == (numbercall, active)
    assert after['nextcall'] == before['nextcall'] + step
    assert after['lastcall'] is not None


def test_a_job_with_its_last_call_made_is_deactivated_and_runs_no_more(cron_registry, cron_env, jobs):
    with cron_env() as env:
        env.ref('cron_probe.ir_cron_first').numbercall = 1
    run_jobs(cron_registry)
    with cron_env() as env:
        env.ref('cron_probe.ir_cron_first').nextcall = NOW.replace(year=2000)
    run_jobs(cron_registry)
    assert ticks(jobs).count('first') == 1
    assert (job(jobs, 'ir_cron_first')['numbercall'], job(jobs, 'ir_cron_first')['active']) == (0, False)


@pytest.mark.parametrize('doall, runs', [(False, 1), (True, 3)])
def test_missed_runs_are_made_up_for_only_with_doall(cron_registry, cron_env, jobs, doall, runs):
    with cron_env() as env:
        env['ir.cron'].search([]).write({'active': False})
        env.ref('cron_probe.ir_cron_tick').write({
            'active': True, 'doall': doall,
            'nextcall': fields.Datetime.now() - datetime.timedelta(minutes=12)})
    run_jobs(cron_registry)
    assert ticks(jobs) == ['tick'] * runs


def test_a_job_not_due_runs_only_once_triggered(cron_registry, cron_env, jobs):
    later = fields.Datetime.now() + datetime.timedelta(hours=3)
    with cron_env() as env:
        env['ir.cron'].search([]).write({'nextcall': later})
    run_jobs(cron_registry)
    assert ticks(jobs) == []
    with cron_env() as env:
        env.ref('cron_probe.ir_cron_tick')._trigger()
        env.ref('cron_probe.ir_cron_first')._trigger(later)
    run_jobs(cron_registry)
    assert ticks(jobs) == ['tick']
    with cron_env() as env:
        # the trigger that ran is gone, the one to come is kept; a triggered run keeps the planned nextcall
        assert env['ir.cron.trigger'].search([]).cron_id == env.ref('cron_probe.ir_cron_first')
        assert env.ref('cron_probe.ir_cron_tick').nextcall == later


def test_an_inactive_job_never_runs(cron_registry, cron_env, jobs):
    with cron_env() as env:
        env['ir.cron'].search([]).write({'active': False})
        env.ref('cron_probe.ir_cron_tick')._trigger()
    run_jobs(cron_registry)
    assert ticks(jobs) == []


def test_the_code_gets_the_last_call_time_in_its_context(cron_registry, cron_env, jobs):
    with cron_env() as env:
        env['ir.cron'].search([]).write({'active': False})
        env.ref('cron_probe.ir_cron_tick').write({'active': True, 'lastcall': NOW})
    run_jobs(cron_registry)
    with cron_env() as env:
        assert env['cron.probe.tick'].search([]).lastcall == NOW


@pytest.mark.parametrize('code', ["__import__('os')", 'import os', "model.__class__"])
def test_job_code_cannot_reach_outside(cron_env, jobs, code):
    with cron_env() as env:
        tick = env.ref('cron_probe.ir_cron_tick')
        tick.code = code
        with pytest.raises(ValueError):
            tick.method_direct_trigger()
        env.cr.rollback()


def test_two_runners_at_once_never_run_one_job_twice(cron_registry, cron_env, jobs, monkeypatch):
    from odoo.addons.cron_probe.models.cron_probe_tick import HOLD
    with cron_env() as env:
        env['ir.cron'].search([]).write({'active': False})
        env.ref('cron_probe.ir_cron_tick').active = True
    HOLD['entered'].clear()
    HOLD['release'].clear()
    monkeypatch.setitem(HOLD, 'on', True)
    with ThreadPoolExecutor(1) as pool:
        first = pool.submit(run_jobs, cron_registry)
        assert HOLD['entered'].wait(30)
        # the first runner holds the job: the second finds it held and skips it
        run_jobs(cron_registry)
        assert ticks(jobs) == []
        HOLD['release'].set()
        first.result(30)
    run_jobs(cron_registry)  # and once it is done, it is not due again
    assert ticks(jobs) == ['tick']


def test_a_cron_thread_runs_a_job_as_soon_as_it_is_triggered(cron_registry, cron_env, jobs):
    with cron_env() as env:
        env['ir.cron'].search([]).write({'nextcall': fields.Datetime.now() + datetime.timedelta(hours=3)})
    thread = CronThread(cron_registry, 0)
    thread.start()
    try:
        with cron_env() as env:
            env.ref('cron_probe.ir_cron_tick')._trigger()
        ran = threading.Event()
        for _look in range(300):
            if ticks(jobs):
                ran.set()
                break
            ran.wait(0.1)
        assert ticks(jobs) == ['tick']
    finally:
        thread.stop()
        thread.join(30)
