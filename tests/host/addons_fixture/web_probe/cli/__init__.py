from odoo.cli import Command


class Probe(Command):
    """Prints its arguments."""

    def run(self, args):
        print('probe:', ' '.join(args))
