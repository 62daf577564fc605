"""The command line: ``python -m odoo <command>``."""
from . import server
from .command import Command, main

__all__ = ['Command', 'main']
