"""The service's JSON replies: the serialiser's defaults (ASCII escapes, ", " and ": ")."""
import json

from odoo import http


def json_response(body, status=200):
    """``body`` as an ``application/json`` answer."""
    # A body is a tree the route has just built: the serialiser need not watch for cycles.
    return http.Response(json.dumps(body, check_circular=False), status=status, content_type='application/json')
