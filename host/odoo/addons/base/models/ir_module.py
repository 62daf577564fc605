"""``ir.module.module``: the addons installed in the database.

Installing an addon records it here; every later start loads the installed addons
again, as Odoo does, without naming them on the command line.
"""
from __future__ import annotations

from odoo import fields, models


class IrModuleModule(models.Model):
    _name = 'ir.module.module'
    _description = 'Module'
    _order = 'name'
    _sql_constraints = [('name_uniq', 'unique(name)', 'The name of the module must be unique!')]

    name = fields.Char(required=True, index=True)
    state = fields.Selection([('uninstalled', 'Not Installed'), ('installed', 'Installed')],
                             default='uninstalled', required=True)
