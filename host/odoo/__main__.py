"""``python -m odoo <command> [options]``."""
from odoo.cli import main

main()
