"""Helpers behind the shared pytest fixtures of ``tests/conftest.py``, and the benchmarks' own (``inprocess``)."""
