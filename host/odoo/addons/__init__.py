"""Addons are imported as ``odoo.addons.<name>``; the configured addons paths join ``__path__``."""
