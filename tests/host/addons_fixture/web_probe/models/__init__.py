from . import web_probe_item
