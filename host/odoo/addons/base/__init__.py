"""The base addon: the models every database has."""
from . import models
