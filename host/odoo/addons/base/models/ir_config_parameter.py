"""``ir.config_parameter``: settings stored in the database as key/text pairs."""
from __future__ import annotations

from typing import Any

from odoo import api, fields, models


class IrConfigParameter(models.Model):
    _name = 'ir.config_parameter'
    _description = 'System Parameter'
    _rec_name = 'key'
    _order = 'key'
    _sql_constraints = [('key_uniq', 'unique(key)', 'Key must be unique.')]

    key = fields.Char(required=True, index=True)
    value = fields.Text(required=True)

    @api.model
    def get_param(self, key: str, default: Any = False) -> Any:
        """The text stored under ``key``, or ``default``."""
        param = self.search([('key', '=', key)], limit=1)
        return param.value if param else default

    @api.model
    def set_param(self, key: str, value: Any) -> Any:
        """Stores ``str(value)`` under ``key`` (False or None removes it); returns the previous text or False."""
        param = self.search([('key', '=', key)], limit=1)
        old = param.value if param else False
        if value is False or value is None:
            param.unlink()
        elif param:
            if param.value != str(value):
                param.write({'value': str(value)})
        else:
            self.create({'key': key, 'value': str(value)})
        return old
