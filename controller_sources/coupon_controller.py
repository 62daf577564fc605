class CouponController(http.Controller):
    """Automatic-order test endpoints, pickup notices and refund requests."""

    @http.route('/api/ruvo_auto_order', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def ruvo_auto_order(self, **kw):
        if not setting('enable_test_routes'):
            raise http.request.not_found()
        account = setting('agent_account')
        order = {
            'userid': int(account),
            'productid': 2,
            'orderno': account,
            'sku': '汉堡三选一',
            'skuid': '汉堡三选一',
            'num': 1,
            'price': 1,
            'indate': agent_time(),
        }
        answer = requests.post(setting('agent_url') + '/ruvoautoorder.aspx', json=order, headers=agent_headers(),
                               timeout=setting('outside_timeout')).json()
        uuid = answer['url'].split('/')[-1]
        detail = {
            'mutildata': json.dumps([{'id': 0, 'data': [1], 'ismutil': 1, 'couponidx': 0}]),
            'orderdetail': json.dumps({
                'storename': setting('test_store_name'),
                'storeaddr': setting('test_store_address'),
                'storetel': setting('test_store_code'),
                'storecode': setting('test_store_code'),
                'pickupmethod': 2,
                'ordermono': '',
                'booking': '',
            }),
            'uuid': uuid,
        }
        auto_order_url = setting('auto_order_url') + '/Core.asmx/'
        answer = requests.post(auto_order_url + 'RUVO_Auto_UpdateOrderDetail', json=detail,
                               timeout=setting('outside_timeout')).json()
        if answer['d']['code'] == 0:
            time.sleep(5)
            requests.post(auto_order_url + 'RUVO_Auto_GetDoneOrder', json={'uuid': uuid},
                          timeout=setting('outside_timeout')).json()
        body = {'code': 200, 'message': 'success'}
        return json_response(body)

    @http.route('/api/ruvo_test', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def ruvo_test(self, **kw):
        if not setting('enable_test_routes'):
            raise http.request.not_found()
        answer = requests.post(setting('auto_order_url') + '/Core.asmx/RUVO_Auto_GetDoneOrder',
                               json={'uuid': setting('test_order_uuid')},
                               timeout=setting('outside_timeout')).json()
        pick_codes = []
        if answer['d']['code'] == 0 and answer['d']['data']:
            for dish in json.loads(answer['d']['data']):
                if dish['code'] == 0:
                    pick_codes.append(json.loads(dish['result'])['orderNumber'])
        body = {'code': 200, 'message': 'success', 'data': pick_codes}
        return json_response(body)

    @http.route('/api/post_pick_message', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_pick_message(self, **kw):
        if not setting('enable_test_routes'):
            raise http.request.not_found()
        openid = kw['openid']
        wxapi = wechat_app(http.request.env)
        wechat_url = setting('wechat_api_url')
        query = {'grant_type': 'client_credential', 'appid': wxapi.app_id, 'secret': wxapi.secret}
        answer = requests.get(wechat_url + '/cgi-bin/token', params=query, timeout=setting('outside_timeout'))
        access_token = answer.json()['access_token']
        message = pick_message(openid, '门店名称', '订单编号', '[A1024]', '取餐方式', '下单时间')
        answer = requests.post(wechat_url + '/cgi-bin/message/template/send', params={'access_token': access_token},
                               data=json.dumps(message), headers={'Content-Type': 'application/json'},
                               timeout=setting('outside_timeout')).json()
        return json_response(answer)

    @http.route('/api/wechat_jsapi_refund', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def wechat_jsapi_refund(self, **kw):
        env = http.request.env
        token = kw.get('token')
        user = token_user(env, token)
        if not user:
            body = {'code': 200, 'message': '用户未登录'}
            return json_response(body)
        order_id = kw.get('id') or ''
        domain = [
            ('id', '=', searchable_id(int(order_id)) if order_id.isdecimal() else 0),
            ('ruvo_user_id', '=', user.id),
            ('is_paid', '=', True),
        ]
        # The payment references are optional: the order's customer may name it by id alone.
        for key, field in (('out_trade_no', 'name'), ('transaction_id', 'transaction_id')):
            if kw.get(key):
                domain.append((field, '=', kw[key]))
        order = env['sale.order'].sudo().search(domain, limit=1)
        if not order:
            body = {'code': 400, 'message': '订单不存在'}
            return json_response(body)
        result = order._refund(amount=kw.get('amount'), user=user)
        return json_response(result)
