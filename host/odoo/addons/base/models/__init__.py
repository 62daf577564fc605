"""Models of the base addon."""
from . import ir_model_data
from . import ir_model
from . import ir_config_parameter
from . import ir_sequence
from . import ir_module
from . import ir_http
from . import ir_cron
