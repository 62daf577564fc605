"""Helpers behind the shared pytest fixtures of ``tests/conftest.py``."""
