from . import test_tag
