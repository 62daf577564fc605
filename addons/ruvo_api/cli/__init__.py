from . import ruvo
