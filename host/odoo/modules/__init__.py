"""Addon discovery and loading, and the registry of a database."""
