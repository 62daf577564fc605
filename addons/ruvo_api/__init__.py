import logging

from . import models
from . import controllers

# urllib3 logs each request line, query included, at DEBUG; WeChat's app secret and
# the map key travel in queries, so those lines stay off whatever the log level.
logging.getLogger('urllib3.connectionpool').setLevel(logging.INFO)
