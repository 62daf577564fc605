"""Sub-commands of ``python -m odoo``: every ``Command`` subclass is one, by its ``name``."""
from __future__ import annotations

import importlib
import os
import sys
from collections.abc import Sequence

commands: dict[str, type[Command]] = {}


class Command:
    """Base of the sub-commands; ``name`` defaults to the class name in lower case."""

    name: str | None = None

    def __init_subclass__(cls, **kwargs: object) -> None:
        super().__init_subclass__(**kwargs)
        cls.name = cls.__dict__.get('name') or cls.__name__.lower()
        commands[cls.name] = cls

    def run(self, args: list[str]) -> None:
        raise NotImplementedError


class Help(Command):
    """Lists the available commands."""

    def run(self, args: list[str]) -> None:
        print('Usage: python -m odoo [--addons-path=PATH] <command> [options]\n\nCommands:')
        for name, command in sorted(commands.items()):
            print(f'    {name:<12}{(command.__doc__ or "").strip().splitlines()[0]}')


def import_addons_with_commands() -> None:
    """Imports, as Odoo 16 does, the package of every addon on the addons path that has a
    ``cli`` folder: the package itself imports the commands it offers."""
    from ..modules.module import get_module_path, get_modules
    for addon in get_modules():
        if os.path.isdir(os.path.join(get_module_path(addon), 'cli')):
            importlib.import_module(f'odoo.addons.{addon}')


def main(argv: Sequence[str] | None = None) -> None:
    """Runs ``argv`` (default: the command line): a command name, then its options.

    As on Odoo 16, the only option before the command is ``--addons-path=...``, where
    addon commands are looked for; without a command name, ``server`` runs.
    """
    from ..tools import config
    args = list(sys.argv[1:] if argv is None else argv)
    if len(args) > 1 and args[0].startswith('--addons-path=') and not args[1].startswith('-'):
        config.parse_config([args.pop(0)])
    name = 'server'
    if args and not args[0].startswith('-'):
        import_addons_with_commands()
        name = args.pop(0)
    if name not in commands:
        sys.exit(f'Unknown command {name!r}; try: python -m odoo help')
    commands[name]().run(args)
