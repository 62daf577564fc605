"""``ir.model.data``: external ids (``module.name``) of records, as data files name them."""
from __future__ import annotations

from typing import Any

from odoo import api, fields, models


class IrModelData(models.Model):
    _name = 'ir.model.data'
    _description = 'Model Data'
    _order = 'module, model, name'
    _sql_constraints = [('name_nospaces', 'unique(module, name)', 'The external id must be unique per module.')]

    name = fields.Char('External Identifier', required=True)
    module = fields.Char(required=True)
    model = fields.Char('Model Name', required=True)
    res_id = fields.Integer('Record ID')
    noupdate = fields.Boolean('Non Updatable', default=False)

    @api.model
    def _xmlid_lookup(self, xmlid: str, raise_if_not_found: bool = True) -> tuple[str | None, int | None]:
        """``(model, res_id)`` of ``module.name``; ``(None, None)`` when unknown and not raising."""
        module, _dot, name = xmlid.partition('.')
        entry = self.search([('module', '=', module), ('name', '=', name)], limit=1)
        if not entry or not self.env[entry.model].browse(entry.res_id).exists():
            if raise_if_not_found:
                raise ValueError(f'External ID not found in the system: {xmlid}')
            return None, None
        return entry.model, entry.res_id

    @api.model
    def _xmlid_to_res_id(self, xmlid: str, raise_if_not_found: bool = False) -> Any:
        return self._xmlid_lookup(xmlid, raise_if_not_found)[1] or False
