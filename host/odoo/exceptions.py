"""The exceptions that Odoo code raises and catches: user-facing errors and missing records."""
from __future__ import annotations


class UserError(Exception):
    """An error the user caused and can fix; its message is shown as it stands."""

    def __init__(self, message: str) -> None:
        super().__init__(message)


class ValidationError(UserError):
    """A constraint of the data model was violated."""


class AccessError(UserError):
    """The user may not do what was asked."""


class MissingError(UserError):
    """A record that was asked for does not exist (any more)."""
