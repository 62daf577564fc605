from odoo import models


class IrConfigParameter(models.Model):
    """Parameters hold the agent token, which API log entries mask."""
    _name = 'ir.config_parameter'
    _inherit = ['ir.config_parameter', 'api.log.masked.mixin']
