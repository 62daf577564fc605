"""The test surface: ``TransactionCase``, ``HttpCase`` and ``ServerThread``."""
from .common import HttpCase, TransactionCase
from .server import ServerThread

__all__ = ['HttpCase', 'ServerThread', 'TransactionCase']
