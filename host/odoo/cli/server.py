"""The ``serve`` command (Odoo's name ``server`` also works)."""
from __future__ import annotations

from ..service import server
from .command import Command


class Serve(Command):
    """Serves the configured database over HTTP."""

    def run(self, args: list[str]) -> None:
        server.main(args)


class Server(Serve):
    """Serves the configured database over HTTP (same as serve)."""
