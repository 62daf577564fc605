"""Adds a field to a model of ``orm_models``: the schema of an existing table grows."""
from . import models
