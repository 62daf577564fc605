"""``python -m odoo <command>``: built-in commands, addon commands, unknown ones."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from odoo.cli import Command, main
from odoo.cli.command import commands

FIXTURE_ADDONS = Path(__file__).resolve().parent / 'addons_fixture'


def odoo_cli(*args, environ=None):
    return subprocess.run([sys.executable, '-m', 'odoo', *args], capture_output=True, text=True, timeout=60,
                          env={**os.environ, **(environ or {})})


def test_subclasses_register_under_their_lower_case_name(capsys):
    class Shout(Command):
        def run(self, args):
            print(' '.join(args).upper())

    main(['shout', 'hello', 'there'])
    assert capsys.readouterr().out == 'HELLO THERE\n'
    assert commands.pop('shout') is Shout


@pytest.mark.parametrize('name', ['serve', 'server', 'help'])
def test_built_in_commands_are_listed(name):
    assert f'    {name} ' in odoo_cli('help').stdout


def test_addon_commands_are_found_on_the_addons_path():
    result = odoo_cli(f'--addons-path={FIXTURE_ADDONS}', 'probe', 'a', 'b')
    assert (result.returncode, result.stdout) == (0, 'probe: a b\n')


@pytest.mark.parametrize('command, args, environ', [
    ('unlisted', [f'--addons-path={FIXTURE_ADDONS}', 'unlisted'], {}),  # its package does not import its cli
    ('probe', ['probe'], {'ODOO_ADDONS_PATH': str(FIXTURE_ADDONS)}),  # no such variable on Odoo 16
    ('probe', ['probe', '-c', 'RCFILE'], {}),  # the file is read after the command is chosen
], ids=['package-without-cli-import', 'environment', 'config-file'])
def test_addon_commands_are_found_only_the_odoo_16_way(tmp_path, command, args, environ):
    rcfile = tmp_path / 'odoo.conf'
    rcfile.write_text(f'[options]\naddons_path = {FIXTURE_ADDONS}\n', encoding='utf-8')
    result = odoo_cli(*[str(rcfile) if arg == 'RCFILE' else arg for arg in args], environ=environ)
    assert result.returncode != 0 and f"Unknown command '{command}'" in result.stderr


def test_an_unknown_command_fails_with_a_hint():
    result = odoo_cli('no-such-command')
    assert result.returncode != 0 and "Unknown command 'no-such-command'" in result.stderr
