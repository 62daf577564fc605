import functools
import json
import time

from odoo import http
from odoo.exceptions import AccessError, UserError
from odoo.http import request


def tag_caller(func):
    """Stands above @http.route like an addon's access check would."""
    @functools.wraps(func)
    def wrapper(*args, **kw):
        if kw.get('caller') != 'friend':
            return request.make_json_response({'refused': True})
        request.caller = kw['caller']
        return func(*args, **kw)
    return wrapper


def _after_rollback(name):
    with request.registry.cursor() as cr:
        request.env(cr=cr)['web.probe.item'].create({'name': name})


class WebProbe(http.Controller):
    @http.route('/probe/echo', auth='public', methods=['POST'], cors='*', csrf=False)
    def echo(self, name=None, count=None):
        return request.make_json_response({'name': name, 'count': count, 'uid': request.env.uid})

    @http.route('/probe/echo_all', auth='public', methods=['POST'], csrf=False)
    def echo_all(self, **kw):
        return request.make_json_response(kw)

    @http.route('/probe/raw', auth='public', methods=['POST'], csrf=False)
    def raw(self):
        body = json.loads(request.httprequest.get_data())
        return request.make_json_response({'params': request.params, 'body': body})

    @http.route('/probe/echo_raw', auth='public', methods=['POST'], csrf=False)
    def echo_raw(self, **kw):
        return request.make_json_response({'body': request.httprequest.data.decode()})

    @tag_caller
    @http.route('/probe/guarded', auth='public', methods=['POST'], csrf=False)
    def guarded(self, caller=None):
        return request.make_json_response({'caller': request.caller})

    @http.route('/probe/boom', auth='public', methods=['GET'])
    def boom(self):
        raise RuntimeError('internal detail /srv/secret.cfg')

    @http.route('/probe/refuse', auth='public', methods=['POST'], cors='*', csrf=False)
    def refuse(self, kind):
        """Raises the exception ``kind`` names; a cors route, to show error answers carry no CORS."""
        raise {'user': UserError, 'access': AccessError, 'internal': RuntimeError}[kind](f'refused: {kind}')

    @http.route('/probe/create', auth='public', methods=['POST'], csrf=False)
    def create(self, name, fail=None, parent_id=None):
        request.env['web.probe.item'].sudo().create({'name': name, 'parent_id': parent_id and int(parent_id)})
        if fail:
            request.env.cr.postrollback.add(functools.partial(_after_rollback, f'{name} (after rollback)'))
            raise ValueError('refused after writing')
        return 'created'

    @http.route('/probe/advance', auth='public', methods=['POST'], csrf=False)
    def advance(self, item_id, pause='0', swallow=None):
        """Moves a draft item to done: a read, a pause, then a write that depends on the read
        (with ``swallow``, any error of the write is caught, as careless code does)."""
        item = request.env['web.probe.item'].sudo().browse(int(item_id))
        if item.state != 'draft':
            return 'unchanged'
        time.sleep(float(pause))
        try:
            item.write({'state': 'done', 'moves': item.moves + 1})
        except Exception:
            if not swallow:
                raise
            return 'failed'
        return 'changed'

    @http.route('/probe/compute', auth='public', methods=['POST'], csrf=False)
    def compute(self, seconds):
        """Keeps the processor busy for ``seconds``; answers when it stopped (monotonic clock)."""
        deadline = time.monotonic() + float(seconds)
        while time.monotonic() < deadline:
            pass
        return str(time.monotonic())

    @http.route('/probe/find', auth='public', methods=['POST'], csrf=False)
    def find(self, name):
        """One indexed search, for the benchmark."""
        item = request.env['web.probe.item'].sudo().search([('name', '=', name)], limit=1)
        return request.make_json_response({'id': item.id})

    @http.route('/probe/user_only', auth='user', methods=['GET'])
    def user_only(self):
        return 'private'

    @http.route('/probe/csrf_checked', auth='public', methods=['POST'])
    def csrf_checked(self):
        return 'ran'
