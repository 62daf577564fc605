from odoo import api, models

from ..helpers.log_secrets import forget_stored_secrets


class ApiLogMaskedMixin(models.AbstractModel):
    """Records holding values that API log entries mask: any change makes the log read them again."""
    _name = 'api.log.masked.mixin'
    _description = 'Holder of values masked in the API log'

    @api.model_create_multi
    def create(self, vals_list):
        records = super().create(vals_list)
        forget_stored_secrets(self.env)
        return records

    def write(self, vals):
        result = super().write(vals)
        forget_stored_secrets(self.env)
        return result

    def unlink(self):
        result = super().unlink()
        forget_stored_secrets(self.env)
        return result
