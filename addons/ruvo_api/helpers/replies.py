"""The service's JSON replies: the serialiser's defaults (ASCII escapes, ", " and ": ")."""
import json

from odoo import http


def json_response(body, status=200):
    """``body`` as an ``application/json`` answer."""
    return http.Response(json.dumps(body), status=status, content_type='application/json')
