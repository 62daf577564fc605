"""Models for the record layer's own tests: partners, countries, tags, orders and lines."""
from . import models
