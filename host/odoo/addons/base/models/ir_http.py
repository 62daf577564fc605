"""``ir.http``: the hooks of request dispatching, for addons to extend as on Odoo 16.

The web layer calls ``_pre_dispatch(rule, args)`` before the route, ``_dispatch(endpoint)``
to run it, ``_post_dispatch(response)`` on its answer, and, when anything raised (once the
request's transaction is rolled back), ``_handle_error(exception)`` for the answer to send.
"""
from __future__ import annotations

from typing import Any

import werkzeug.exceptions

from odoo import models
from odoo.exceptions import AccessError, UserError
from odoo.http import Response, request


class IrHttp(models.AbstractModel):
    _name = 'ir.http'
    _description = 'HTTP Routing'

    @classmethod
    def _pre_dispatch(cls, rule: Any, args: dict[str, Any]) -> None:
        """Runs before the endpoint of ``rule``, once it is routed and authenticated; as on Odoo 16,
        ``request.params`` is not set yet (``request.get_http_params()`` gives the fields)."""

    @classmethod
    def _dispatch(cls, endpoint: Any) -> Any:
        return endpoint(**request.params)

    @classmethod
    def _post_dispatch(cls, response: Any) -> None:
        """Runs on the route's answer."""

    @classmethod
    def _handle_error(cls, exception: Exception) -> Response | werkzeug.exceptions.HTTPException:
        """The answer to an exception of the request: 403 for an access error, 400 with its message
        for any other ``UserError``, else a bare 500 (the traceback goes to the log only)."""
        if isinstance(exception, werkzeug.exceptions.HTTPException):
            return exception
        if isinstance(exception, AccessError):
            return werkzeug.exceptions.Forbidden(exception.args[0])
        if isinstance(exception, UserError):
            return werkzeug.exceptions.BadRequest(exception.args[0])
        return werkzeug.exceptions.InternalServerError()
