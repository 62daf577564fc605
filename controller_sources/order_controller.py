class OrderController(http.Controller):
    """Voucher redemption, order creation, order lists and fulfilment."""

    @http.route('/api/post_front_error_log', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_front_error_log(self, **kw):
        body = json.loads(request.httprequest.data)
        title, log = clipped_report(body['title'], body['log'])
        create_api_log(log_title=title, log_role='前端异常', log=log)
        reply = {'code': 200, 'message': '创建日志成功'}
        return json_response(reply)

    @http.route('/api/post_exchange_coupon', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_exchange_coupon(self, **kw):
        token = kw.get('token')
        user = token_user(request.env, token)
        if not user:
            return json_response({'code': 200, 'message': '用户未登录'})
        create_api_log(log_title='兑换优惠券', log_role='前端', log={key: value for key, value in kw.items() if key != 'token'})
        coupons = request.env['ruvo.coupon'].sudo().search([('code', '=', kw['code']), ('state', '=', 'draft')])
        if not coupons:
            reply = {'code': 400, 'message': '兑换券不存在或已兑换'}
            return json_response(reply)
        coupons -= coupons._expired()
        if not coupons:
            return json_response({'code': 400, 'message': '兑换券已过期'})
        coupons.write({'ruvo_user_id': user.id, 'state': 'exchange'})
        reply = {'code': 200, 'message': '兑换成功'}
        return json_response(reply)

    @http.route('/api/post_search_user_coupon', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_search_user_coupon(self, **kw):
        token = kw.get('token')
        user = token_user(request.env, token)
        if not user:
            return json_response({'code': 200, 'message': '用户未登录'})
        data = []
        for (coupon_id, name, code, product_id, start_date, end_date, product_name, image,
             offer_id) in request.env['ruvo.coupon'].sudo()._held_rows(user):
            data.append({
                'name': name,
                'code': code,
                'coupon_id': coupon_id,
                'product_id': product_id,
                'parent_product_id': offer_id,
                'product_name': product_name,
                'image_url': image,
                'linkid': product_id,
                'start_date': start_date.isoformat() if start_date else '',
                'end_date': end_date.isoformat() if end_date else '',
            })
        reply = {'code': 200, 'data': data, 'message': '返回兑换券列表成功'}
        return json_response(reply)

    @http.route('/api/create_sale_order', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def create_sale_order(self, **kw):
        body = json.loads(request.httprequest.data)
        token = body.get('token')
        user = token_user(request.env, token)
        if not user:
            return json_response({'code': 200, 'message': '用户未登录'})
        create_api_log(log_title='创建订单', log_role='前端', log={key: value for key, value in body.items() if key != 'token'})
        refusal = basket_refusal(user, body)
        if refusal:
            return json_response({'code': 400, 'message': refusal})
        user.phone = body['phone']
        order, refusal = order_from_basket(user, body)
        if refusal:
            reply = {'order_id': order.id, 'code': 400, 'message': refusal}
            return json_response(reply)
        reply = {'order_id': order.id, 'order_name': order.name, 'code': 200, 'message': 'success'}
        return json_response(reply)

    @http.route('/api/post_coupon_sale_order', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_coupon_sale_order(self, **kw):
        body = json.loads(request.httprequest.data)
        token = body.get('token')
        user = token_user(request.env, token)
        if not user:
            return json_response({'code': 200, 'message': '用户未登录'})
        create_api_log(log_title='创建订单(仅兑换券)', log_role='前端', log={key: value for key, value in body.items() if key != 'token'})
        refusal = basket_refusal(user, body, paid_units=False)
        if refusal:
            return json_response({'code': 400, 'message': refusal})
        order, refusal = order_from_basket(user, body, paid_units=False)
        if refusal:
            reply = {'order_id': order.id, 'code': 400, 'message': refusal}
            return json_response(reply)
        # Paid by its vouchers: the order, its lines and its spent vouchers are kept whatever the agent does.
        order.write({'state': 'paid', 'is_paid': True})
        refused = create_ruvo_order(sale_order_id=order)
        if refused:
            names = '、'.join(dict.fromkeys(refused.mapped('product_id.name')))
            reply = {'order_id': order.id, 'code': 400, 'message': f'以下商品下单失败：{names}'}
            return json_response(reply)
        reply = {'order_id': order.id, 'code': 200, 'message': 'success'}
        return json_response(reply)

    @http.route('/api/post_sale_order_list', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_sale_order_list(self, **kw):
        token = kw.get('token')
        user = token_user(request.env, token)
        if not user:
            return json_response({'code': 200, 'message': '用户未登录'})
        # Stale drafts are the scheduler's to cancel: the list writes nothing. It gives all the
        # orders with lines, or a page of them counted back from the newest.
        limit = int(kw['limit']) if kw.get('limit') else None
        listed = request.env['sale.order'].sudo()._list_rows(user, limit, int(kw.get('offset') or 0))
        data = []
        for row in listed:
            order = ListedOrder._make(row)
            data.append(order_header(order, (order.phone or '')[-4:], order.quantity,
                                     product_name=order.product_name, image=order.image))
        reply = {'code': 200, 'data': data, 'message': '返回用户订单列表成功'}
        return json_response(reply)

    @validate_token(reply=UNAUTHORIZED)
    @http.route('/api/post_sale_order_list_line', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_sale_order_list_line(self, **kw):
        order = users_order(request.ruvo_user_id, kw.get('order_id'))
        if not order:
            return json_response({'code': 400, 'message': '订单不存在'})
        header = order_header(order, order.phone, len(order.line_ids))
        header['detail'] = [line_entry(line, DETAIL_LINE_KEYS) for line in order.line_ids]
        if order.state in ('paid', 'pick', 'done', 'fail'):
            reply = {'code': 200, 'data': header, 'message': '订单已支付'}
        else:
            reply = {'code': 400, 'data': header, 'message': '订单未支付'}
        return json_response(reply)

    @validate_token(reply=UNAUTHORIZED)
    @http.route('/api/post_order_is_paid', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_order_is_paid(self, **kw):
        order = users_order(request.ruvo_user_id, kw.get('order_id'))
        if not order:
            return json_response({'code': 400, 'message': '订单不存在'})
        create_api_log(log_title='查询订单支付状态(post_order_is_paid)', log_role='前端', log=kw['order_id'])
        if order.is_paid:
            reply = {'code': 200, 'message': 'success'}
        else:
            reply = {'code': 400, 'message': 'fail'}
        return json_response(reply)

    @validate_token
    @http.route('/api/post_pay_result', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_pay_result(self, **kw):
        order = users_order(request.ruvo_user_id, kw.get('order_id'))
        if not order:
            return json_response({'code': 400, 'message': '订单不存在'})
        state = poll_order(order)
        entries = [line_entry(line, POLLED_LINE_KEYS) for line in order.line_ids]
        reply = {'data': {'code': 200, 'data': entries, 'state': state, 'message': '返回订单详情成功'}}
        return json_response(reply)
