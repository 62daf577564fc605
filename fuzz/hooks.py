"""Schemathesis hooks of ``make fuzz``: the signed-in user's token in every request to a route that
needs it, so that the fuzzer reaches past the token check.

The token comes from ``TESSAVIN_FUZZ_TOKEN`` (``fuzz/__main__.py`` signs in and sets it). It goes where
the routes read it: the field ``token`` of the form or JSON body.
"""
from __future__ import annotations

import os

import schemathesis

TOKEN_VARIABLE = 'TESSAVIN_FUZZ_TOKEN'


@schemathesis.auth()
class UserToken:
    """The token of the user ``fuzz/__main__.py`` signed in."""

    def get(self, case, ctx):
        return os.environ[TOKEN_VARIABLE]

    def set(self, case, data, ctx):
        # A body that is no object, or a token that is no text (negative cases), stays as generated.
        if not ctx.operation.definition.raw.get('x-user-token') or not isinstance(case.body, dict):
            return
        if isinstance(case.body.get('token', ''), str):
            case.body['token'] = data
