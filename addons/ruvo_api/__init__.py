from . import models
from . import wizard
from . import report
from . import controllers
from . import cli
from .helpers.redaction import redact_server_logs

redact_server_logs()
