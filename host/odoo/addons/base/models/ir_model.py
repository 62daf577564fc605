"""``ir.model``: one record per model of the registry, as data files name them (``model_sale_order``).

Installing an addon records the models it declares or extends, each under the external id
``<addon>.model_<name with dots as underscores>``, as Odoo does, so that a data file can refer to
a model (an ``ir.cron``'s ``model_id``).
"""
from __future__ import annotations

from odoo import api, fields, models
from odoo.models import MetaModel


class IrModel(models.Model):
    _name = 'ir.model'
    _description = 'Models'
    _order = 'model'
    _rec_name = 'name'
    _sql_constraints = [('obj_name_uniq', 'unique(model)', 'Each model must have a unique name.')]

    name = fields.Char('Model Description', required=True)
    model = fields.Char(required=True, index=True)

    @api.model
    def _reflect_models(self, addon: str) -> None:
        """Records the models ``addon`` declares or extends, with their external ids in that addon."""
        declared = (declaration._name or declaration._inherit for declaration in MetaModel.module_to_models.get(addon, ()))
        names = dict.fromkeys(name for name in declared if isinstance(name, str) and name in self.pool.models)
        known = {record.model: record for record in self.search([('model', 'in', list(names))])}
        xmlids = self.env['ir.model.data']
        for name in names:
            record = known.get(name) or self.create({'name': self.pool[name]._description or name, 'model': name})
            xmlid = 'model_' + name.replace('.', '_')
            if not xmlids.search_count([('module', '=', addon), ('name', '=', xmlid)]):
                xmlids.create({'module': addon, 'name': xmlid, 'model': 'ir.model', 'res_id': record.id,
                               'noupdate': True})
