from . import cron_probe_tick
