"""Domains (``odoo.osv.expression``)."""
from . import expression
