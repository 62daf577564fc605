"""Helpers shared by the framework and addons: the configuration, the server formats, SQL."""
from .config import config, configmanager
from .sql import drop_view_if_exists

DEFAULT_SERVER_DATE_FORMAT = '%Y-%m-%d'
DEFAULT_SERVER_TIME_FORMAT = '%H:%M:%S'
DEFAULT_SERVER_DATETIME_FORMAT = f'{DEFAULT_SERVER_DATE_FORMAT} {DEFAULT_SERVER_TIME_FORMAT}'

__all__ = ['config', 'configmanager', 'drop_view_if_exists', 'DEFAULT_SERVER_DATE_FORMAT', 'DEFAULT_SERVER_TIME_FORMAT',
           'DEFAULT_SERVER_DATETIME_FORMAT']
