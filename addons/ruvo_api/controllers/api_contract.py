"""The API's description (OpenAPI 3.1) and its reference page."""
import os

from odoo import http

from ..helpers.request_check import DESCRIPTION_FILE

ADDON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SWAGGER_UI_DIR = os.path.join(ADDON_DIR, 'static', 'lib', 'swagger-ui')
SWAGGER_UI_URL = '/ruvo_api/static/lib/swagger-ui'
BUNDLE_MISSING = ('The API reference page is not built: run `make api-docs` (it fetches Swagger UI from the npm '
                  'registry). The description itself is at /api/openapi.json.\n')
PAGE = f"""<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ruvo API</title>
<link rel="stylesheet" href="{SWAGGER_UI_URL}/swagger-ui.css">
</head>
<body>
<div id="swagger-ui"></div>
<script src="{SWAGGER_UI_URL}/swagger-ui-bundle.js"></script>
<script>
SwaggerUIBundle({{url: '/api/openapi.json', dom_id: '#swagger-ui', validatorUrl: null, docExpansion: 'list'}});
</script>
</body>
</html>
"""


class ApiContract(http.Controller):

    @http.route('/api/openapi.json', type='http', auth='public', cors='*', methods=['GET'])
    def openapi_description(self, **kw):
        with open(DESCRIPTION_FILE, 'rb') as description:
            return http.Response(description.read(), content_type='application/json')

    @http.route('/api/docs', type='http', auth='public', methods=['GET'])
    def api_docs(self, **kw):
        if not os.path.isfile(os.path.join(SWAGGER_UI_DIR, 'swagger-ui-bundle.js')):
            return http.Response(BUNDLE_MISSING, status=503, content_type='text/plain; charset=utf-8')
        return http.Response(PAGE, content_type='text/html; charset=utf-8')
