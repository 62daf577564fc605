class WxApiController(http.Controller):
    """WeChat JS-SDK configuration, payments and payment notifications."""

    @http.route('/api/post_wx_config', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_wx_config(self, **kw):
        wxapi = wechat_app(request.env)
        timestamp = round(time.time())
        nonce_str = str(round(time.time()))
        url = setting('front_page_url')
        params = request.env['ir.config_parameter'].sudo()
        js_api_timestamp1 = params.get_param('js_api_timestamp1')
        jsapi_ticket = params.get_param('jsapi_ticket')
        if not js_api_timestamp1 or self.get_diff_time(int(js_api_timestamp1), timestamp) > 7000:
            try:
                jsapi_ticket = shared_jsapi_ticket(request.env, timestamp)
            except WeChatRefusal as refusal:
                return json_response({'data': refusal.answer, 'code': 400, 'message': refusal.answer})
        text = 'jsapi_ticket={}&noncestr={}&timestamp={}&url={}'.format(jsapi_ticket, nonce_str, timestamp, url)
        signature = hashlib.sha1(text.encode('utf-8')).hexdigest()
        data = {'appid': wxapi.app_id, 'timestamp': timestamp, 'nonceStr': nonce_str, 'signature': signature}
        return json_response({'data': data, 'code': 200, 'message': 'success'})

    def get_diff_time(self, timestamp1, timestamp2):
        return int(timestamp2 - timestamp1)

    @http.route('/api/wechat_jsapi_payment', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def wechat_jsapi_payment(self, **kw):
        body = json.loads(request.httprequest.get_data())
        token = body.get('token')
        user = token_user(request.env, token)
        if not user:
            return json_response({'code': 200, 'message': '用户未登录'})
        description = body.get('description', False)
        order_id = body['order_id']
        if not order_id:
            return json_response({'code': 200, 'message': '未创建订单'})
        order = request.env['sale.order'].sudo().search([('id', '=', searchable_id(int(order_id)))], limit=1)
        # Only the user's own order, and only while it still waits for its payment.
        if order.ruvo_user_id != user or order.state != 'draft' or order.is_paid:
            return json_response({'code': 400, 'message': '订单不存在或不可支付'})
        amount = round(order.amount * 100, 2)
        create_api_log(log_title='微信支付', log_role='前端', log={k: v for k, v in body.items() if k != 'token'})
        result = wx_api_payment(description=description, amount=amount, openid=user.openid, order=order.name)
        create_api_log(log_title='微信支付', log_role='微信', log=result)
        if result['code'] == 200:
            order.write({'prepay_id': result['data']['prepay_id']})
            result['data']['order_id'] = order.id
        return json_response(result)

    @http.route('/api/post_change_sale_order_state', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_change_sale_order_state(self, order_id, **kw):
        order = request.env['sale.order'].sudo().search([('id', '=', searchable_id(int(order_id)))], limit=1)
        reply = {}
        # An order is placed only once WeChat Pay has confirmed its payment.
        if order.is_paid and self._mark_draft_paid(order):
            reply = self._place_order(order)
        elif order.is_paid and order.state in ('paid', 'pick', 'done', 'fail'):
            # Already placed, mostly by the notification: the same success as the call that placed it.
            reply = {'code': 200, 'state': order.state, 'message': 'success'}
        return json_response(reply)

    @http.route('/api/wechat_pay_notify', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def wechat_pay_notify(self, **kw):
        acknowledgement = {'code': 'SUCCESS', 'message': '成功'}
        resource = self._notification_resource(
            ('mchid', 'appid', 'out_trade_no', 'transaction_id', 'trade_state', 'amount'))
        if not isinstance(resource, dict):
            return resource
        create_api_log(log_title='微信支付回调', log_role='微信', log=resource)
        if resource['trade_state'] != 'SUCCESS':
            return json_response(acknowledgement)
        order = request.env['sale.order'].sudo().search([('name', '=', resource['out_trade_no'])], limit=1)
        if not order or payment_mismatch(order, resource):
            create_api_log(log_title=MISMATCH_TITLE, log_role='微信', log=resource)
            return json_response(acknowledgement)
        if order.is_paid:
            # A delivery after a crash: the lines it left unsent are placed once.
            if order.state in ('paid', 'pick'):
                self._place_order(order)
            return json_response(acknowledgement)
        record_payment(order, resource['transaction_id'])
        if order.state == 'cancel':
            refund_cancelled(order)
        # A payment confirmed after the front-end's call still gets its order placed.
        elif self._mark_draft_paid(order):
            self._place_order(order)
        return json_response(acknowledgement)

    @http.route('/api/wechat_refund_notify', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def wechat_refund_notify(self, **kw):
        resource = self._notification_resource(('out_refund_no', 'refund_status'))
        if not isinstance(resource, dict):
            return resource
        create_api_log(log_title='微信退款回调', log_role='微信', log=resource)
        refund = request.env['sale.refund.order'].sudo().search(
            [('name', '=', resource['out_refund_no']), ('state', 'in', ('unknown', 'draft', 'abnormal'))])
        # The notification is the hint; what WeChat Pay's query says is recorded.
        if refund and refund._settle()['code'] != 200:
            return json_response({'code': 'FAIL', 'message': '失败'}, status=500)
        return json_response({'code': 'SUCCESS'})

    def _notification_resource(self, keys):
        """The decrypted resource of WeChat Pay's notification; otherwise the answer refusing it (logged):
        401 when WeChat Pay did not sign it, 400 when it does not authenticate or is not WeChat Pay's form
        (an object with every one of ``keys``)."""
        httprequest = request.httprequest
        body = httprequest.get_data()
        if not notification_is_genuine(httprequest, request.env):
            create_api_log(log_title='微信通知签名验证失败', log_role='微信',
                           log={'headers': {k: v for k, v in httprequest.headers.items() if k.startswith('Wechatpay')},
                                'body': body})
            return json_response({'code': 'FAIL', 'message': '失败'}, status=401)
        try:
            resource = json.loads(body)['resource']
            cipher = AESGCM(APIV3_KEY.encode('utf-8'))
            plaintext = cipher.decrypt(
                resource['nonce'].encode('utf-8'),
                base64.b64decode(resource['ciphertext'], validate=True),
                (resource.get('associated_data') or '').encode('utf-8'),
            )
            decrypted = json.loads(plaintext.decode('utf-8'))
            if isinstance(decrypted, dict) and all(key in decrypted for key in keys):
                return decrypted
        except (InvalidTag, ValueError, KeyError, TypeError, AttributeError):
            pass
        create_api_log(log_title='微信通知无法解密或格式不符', log_role='微信', log=body)
        return json_response({'code': 'FAIL', 'message': '失败'}, status=400)

    def _mark_draft_paid(self, order):
        """Turns a draft order into a paid one; true only for the one request that made the change."""
        return change_state(order, 'state', 'draft', 'paid')

    def _place_order(self, order):
        refused = create_ruvo_order(order)
        if refused:
            create_api_log(log_title='卡券下单失败', log_role='卡券下单失败',
                           log=f'订单 {order.name} 下单失败的明细: {", ".join(map(str, refused.ids))}')
            return {'code': 200, 'state': '', 'data': []}
        return {'code': 200, 'state': order.state, 'message': 'success'}
