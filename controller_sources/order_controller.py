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
        refusal = basket_error(body) or voucher_error(user, body['data'])
        if refusal:
            return json_response({'code': 400, 'message': refusal})
        # An entry makes at most max(num, its distinct vouchers) lines.
        units = sum(max(entry['num'], len(set(entry['coupon_id'] or []))) for entry in body['data'])
        if units > setting('max_order_units'):
            return json_response({'code': 400, 'message': '订单商品数量超出限制'})
        closed = closed_store_error(body)
        if closed:
            return json_response({'code': 400, 'message': closed})
        user.phone = body['phone']
        order = request.env['sale.order'].sudo().create({
            'ruvo_user_id': user.id,
            'phone': body['phone'],
            'type': str(body['type']),
            **{key: body[key] for key in ('store_name', 'store_code', 'store_address', 'store_phone', 'city_name', 'city_code', 'remark')},
        })
        coupons = request.env['ruvo.coupon'].sudo()
        lines = request.env['sale.order.line'].sudo()
        with request.env.cr.savepoint() as savepoint:
            for entry in body['data']:
                # Only the user's own vouchers count; any other id matches nothing.
                vouchers = coupons.search([('id', 'in', entry['coupon_id'] or []), ('ruvo_user_id', '=', user.id)])
                refusal = spending_error(vouchers)
                if refusal:
                    # A refused basket keeps no lines and spends no voucher.
                    savepoint.rollback()
                    order.state = 'cancel'
                    reply = {'order_id': order.id, 'code': 400, 'message': refusal}
                    return json_response(reply)
                paid_units = entry['num'] - len(vouchers)
                values = [{
                    'sale_order_id': order.id,
                    'product_id': entry['product_id'],
                    'coupon_ids': [(6, 0, [voucher.id])],
                    'quantity': 1,
                    'unit_price': 0,
                } for voucher in vouchers]
                if paid_units > 0:
                    # The catalogue's price, never the one the client sends.
                    product = request.env['ruvo.product'].sudo().browse(entry['product_id'])
                    unit_price = product._sale_price()
                    values += [{
                        'sale_order_id': order.id,
                        'product_id': product.id,
                        'quantity': 1,
                        'unit_price': unit_price,
                    } for unit in range(paid_units)]
                lines.create(values)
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
        refusal = basket_error(body, optional=('phone',)) or voucher_error(user, body['data'], paid_units=False)
        if refusal:
            return json_response({'code': 400, 'message': refusal})
        # An entry makes at most one line per distinct voucher, and none when its num is 0.
        units = sum(len(set(entry['coupon_id'] or [])) if entry['num'] != 0 else 0 for entry in body['data'])
        if units > setting('max_order_units'):
            return json_response({'code': 400, 'message': '订单商品数量超出限制'})
        closed = closed_store_error(body)
        if closed:
            return json_response({'code': 400, 'message': closed})
        order = request.env['sale.order'].sudo().create({
            'ruvo_user_id': user.id,
            'phone': body.get('phone', ''),
            'type': str(body['type']),
            **{key: body[key] for key in ('store_name', 'store_code', 'store_address', 'store_phone', 'city_name', 'city_code', 'remark')},
        })
        coupons = request.env['ruvo.coupon'].sudo()
        lines = request.env['sale.order.line'].sudo()
        with request.env.cr.savepoint() as savepoint:
            for entry in body['data']:
                # Only the user's own vouchers count; any other id matches nothing.
                vouchers = coupons.search([('id', 'in', entry['coupon_id'] or []), ('ruvo_user_id', '=', user.id)])
                refusal = spending_error(vouchers, spend=entry['num'] != 0)
                if refusal:
                    # A refused basket keeps no lines and spends no voucher.
                    savepoint.rollback()
                    order.state = 'cancel'
                    reply = {'order_id': order.id, 'code': 400, 'message': refusal}
                    return json_response(reply)
                if entry['num'] != 0:
                    lines.create([{
                        'sale_order_id': order.id,
                        'product_id': entry['product_id'],
                        'coupon_ids': [(6, 0, [voucher.id])],
                        'quantity': 1,
                        'unit_price': 0,
                    } for voucher in vouchers])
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
        china_time = timedelta(hours=8)  # made once: a timedelta costs more to make than to add
        data = []
        for (order_id, create_date, name, number, store_name, store_code, store_phone, store_address, city_code,
             city_name, phone, prepay_id, remark, state, order_type, amount, refunded_amount, is_refunded, quantity,
             product_name, image) in listed:
            data.append({
                'name': name,
                'amount': amount,
                'number': number,
                'order_id': order_id,
                'create_date': (create_date + china_time).isoformat(' ', 'seconds'),
                'store_name': store_name,
                'store_code': store_code,
                'store_phone': store_phone,
                'store_address': store_address,
                'city_code': city_code,
                'city_name': city_name,
                'phone': (phone or '')[-4:],
                'prepay_id': prepay_id,
                'remark': remark,
                'state': state,
                'type': order_type,
                'quantity': quantity,
                'product_name': product_name,
                'image': image,
                'is_refunded': is_refunded,
                'refunded_amount': refunded_amount,
            })
        reply = {'code': 200, 'data': data, 'message': '返回用户订单列表成功'}
        return json_response(reply)

    @validate_token(reply=UNAUTHORIZED)
    @http.route('/api/post_sale_order_list_line', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_sale_order_list_line(self, **kw):
        order = users_order(request.ruvo_user_id, kw.get('order_id'))
        if not order:
            return json_response({'code': 400, 'message': '订单不存在'})
        header = {
            'name': order.name,
            'amount': order.amount,
            'number': order.number,
            'order_id': order.id,
            'create_date': (order.create_date + timedelta(hours=8)).isoformat(' ', 'seconds'),
            'store_name': order.store_name,
            'store_code': order.store_code,
            'store_phone': order.store_phone,
            'store_address': order.store_address,
            'city_code': order.city_code,
            'city_name': order.city_name,
            'phone': order.phone,
            'prepay_id': order.prepay_id,
            'remark': order.remark,
            'state': order.state,
            'type': order.type,
            'quantity': len(order.line_ids),
            'is_refunded': order.is_refunded,
            'refunded_amount': order.refunded_amount,
            'detail': [{
                'product_name': line.product_id.name,
                'product_id': line.product_id.id,
                'link_id': line.product_id.link_id,
                'image': line.product_id.image,
                'pick_code': line.pick_code,
                'phone': (line.phone or '')[-4:],
                'quantity': line.quantity,
                'unit_price': line.unit_price,
                'total_price': line.total_price,
                'coupon_id': line.coupon_ids.ids,
                'show_remark': get_error_message(line),
                'fail_reason': fail_reason(line),
            } for line in order.line_ids],
        }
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
        entries = [{
            'product_name': line.product_id.name,
            'image': line.product_id.image,
            'pick_code': line.pick_code,
            'phone': (line.phone or '')[-4:],
            'quantity': line.quantity,
            'unit_price': line.unit_price,
            'total_price': line.total_price,
            'product_id': line.product_id.id,
            'link_id': line.product_id.link_id,
            'coupon_id': line.coupon_ids.ids,
            'detail_state': line.detail_state,
            'show_remark': get_error_message(line),
            'fail_reason': fail_reason(line),
        } for line in order.line_ids]
        reply = {'data': {'code': 200, 'data': entries, 'state': state, 'message': '返回订单详情成功'}}
        return json_response(reply)
