from odoo.cli import Command


class Unlisted(Command):
    """Never found: nothing imports this module."""

    def run(self, args):
        print('unlisted')
