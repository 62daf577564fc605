"""Helpers shared by the framework and addons: the configuration and server formats."""
from .config import config, configmanager

DEFAULT_SERVER_DATE_FORMAT = '%Y-%m-%d'
DEFAULT_SERVER_TIME_FORMAT = '%H:%M:%S'
DEFAULT_SERVER_DATETIME_FORMAT = f'{DEFAULT_SERVER_DATE_FORMAT} {DEFAULT_SERVER_TIME_FORMAT}'

__all__ = ['config', 'configmanager', 'DEFAULT_SERVER_DATE_FORMAT', 'DEFAULT_SERVER_TIME_FORMAT',
           'DEFAULT_SERVER_DATETIME_FORMAT']
