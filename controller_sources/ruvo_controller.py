class RuvoController(http.Controller):
    """Store catalogue: business hours, geocoding, cities, stores and menus."""

    def is_time_in_range(self):
        return in_business_hours()

    @http.route('/api/post_city_name', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_city_name(self, **kw):
        create_api_log(log_title='根据经纬度获取城市名称', log_role='前端', log=kw)
        lat = kw['lat']
        lng = kw['lng']
        quote = requests.utils.quote
        url = (setting('map_api_url') + '/ws/geocoder/v1/?location=' + quote(lat, safe='')
               + ',' + quote(lng, safe='') + '&key=' + quote(setting('map_key'), safe=''))
        response = requests.get(url, timeout=setting('outside_timeout'))
        create_api_log(log_title='根据经纬度获取城市response', log_role='腾讯地图', log=response)
        city = ''
        address = ''
        try:
            if response.status_code == 200:
                answer = response.json()
                create_api_log(log_title='根据经纬度获取城市名称详情', log_role='腾讯地图', log=answer)
                if answer['status'] == 0:
                    city = answer['result']['address_component']['city']
                    address = answer['result']['address']
                    message = 'success'
                else:
                    message = 'API调用失败，错误信息：' + answer['message']
            else:
                message = '请求API时发生错误，状态码：' + str(response.status_code)
            body = {'data': {'city': city}, 'address': address, 'code': 200, 'message': message}
        except Exception as error:
            create_api_log(log_title='根据经纬度获取城市名称', log_role='腾讯地图', log=error)
            body = {'code': 200, 'message': '根据经纬度获取城市名称失败', 'data': []}
        return json_response(body)

    @http.route('/api/post_ruvo_getcity', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_ruvo_getcity(self, **kw):
        token = http.request.env['ir.config_parameter'].sudo().get_param('token')
        url = setting('agent_url') + '/RUVOCore.asmx/RUVO_GetCity'
        payload = {'token': token, 'ticket': '', 'deviceID': ''}
        answer = requests.post(url, json=payload, timeout=setting('outside_timeout')).json()
        create_api_log(log_title='获取所有城市', log_role='卡券后台', log=answer)
        try:
            answer = with_renewed_token(url, payload, answer)
            seen = set()
            groups = defaultdict(list)
            for city in fast_json.loads(answer['d']['data']):
                name = city.get('cityNameZh', '')
                if name in seen:
                    continue
                seen.add(name)
                groups[city['cityNameEn'][0].upper()].append({
                    'gbCityCode': city['gbCityCode'],
                    'cityNameZh': name,
                    'cityNameEn': city['cityNameEn'],
                    'lat': city.get('latitude', ''),
                    'lng': city.get('longitude', ''),
                })
            letters = [{'letter': letter, 'cities': groups[letter]} for letter in sorted(groups)]
            body = {'code': 200, 'message': '获取城市成功', 'data': {'data': letters}}
        except Exception as error:
            create_api_log(log_title='获取城市信息', log_role='卡卷后台位置', log=error)
            body = {'code': 200, 'message': '获取城市失败', 'data': []}
        return json_response(body)

    @http.route('/api/post_ruvo_store', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_ruvo_store(self, **kw):
        create_api_log(log_title='关键字获取店铺信息', log_role='前端', log=kw)
        token = http.request.env['ir.config_parameter'].sudo().get_param('token')
        url = setting('agent_url') + '/RUVOCore.asmx/RUVO_GetStoreByCityAndKeyWord'
        payload = {'token': token, 'cityname': kw['cityname'], 'gbcitycode': kw['gbcitycode'], 'keyword': kw['keyword']}
        answer = requests.post(url, json=payload, timeout=setting('outside_timeout')).json()
        try:
            answer = with_renewed_token(url, payload, answer)
            stores = fast_json.loads(answer['d']['data'])
            create_api_log(log_title='关键字获取店铺信息', log_role='卡券', log=stores)
            entries = []
            for store in stores:
                texts = {key: store[key] for key in STORE_TEXTS}
                texts['phone'] = texts['phone'] or ''
                entries.append(store_entry(store, texts, self.is_time_in_range, kw))
            body = {'code': 200, 'message': '获取店铺信息成功', 'data': entries}
        except Exception as error:
            create_api_log(log_title='关键字获取店铺信息', log_role='卡卷后台位置', log=error)
            body = {'code': 200, 'message': '获取店铺信息失败', 'data': []}
        return json_response(body)

    @http.route('/api/post_ruvo_store_lbs', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_ruvo_store_lbs(self, **kw):
        create_api_log(log_title='经纬度获取店铺信息', log_role='前端', log=kw)
        token = http.request.env['ir.config_parameter'].sudo().get_param('token')
        url = setting('agent_url') + '/RUVOCore.asmx/RUVO_GetStoreByLbs'
        payload = {'token': token, 'lat': kw['user_lat'], 'lng': kw['user_lng']}
        answer = requests.post(url, json=payload, timeout=setting('outside_timeout')).json()
        try:
            answer = with_renewed_token(url, payload, answer)
            entries = []
            for store in fast_json.loads(answer['d']['data'])['stores']:
                texts = {key: store.get(key, '') for key in STORE_TEXTS}
                entries.append(store_entry(store, texts, self.is_time_in_range, kw))
            body = {'code': 200, 'message': '获取店铺信息成功', 'data': entries}
        except Exception as error:
            create_api_log(log_title='经纬度获取店铺信息', log_role='卡卷后台位置', log=error)
            body = {'code': 200, 'message': '获取店铺信息失败', 'data': []}
        return json_response(body)

    @http.route('/api/post_menu_list', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_menu_list(self, **kw):
        create_api_log(log_title='查询菜单开始', log_role='卡券', log='post_menu_list')
        env = http.request.env
        token = env['ir.config_parameter'].sudo().get_param('token')
        url = setting('agent_url') + '/RUVOCore.asmx/RUVOAPI_GetMenu'
        menu = None
        for account in env['account.config'].sudo().search([('effective', '=', True)]):
            payload = {'token': token, 'date': kw['date'], 'storecode': kw['storecode'],
                       'ticket': account.ticket, 'deviceid': account.deviceid, 'linkid': ''}
            answer = requests.post(url, json=payload, timeout=setting('outside_timeout')).json()
            create_api_log(log_title='获取菜单信息', log_role='卡卷后台获取菜单', log=answer)
            try:
                answer = with_renewed_token(url, payload, answer)
                if 'd' not in answer:
                    account.effective = False
                elif answer['d']['code'] == 0:
                    menu = agent_menu.loads(answer['d']['data'])
                    break
            except Exception as error:
                create_api_log(log_title='获取菜单信息', log_role='卡卷后台获取菜单', log=error)

        sellable_ids = agent_menu.link_ids_on_sale(menu)

        choices_of = defaultdict(list)
        # A choice is sold at the price of the first offer that names it.
        offer_of = {}
        for offer_id, product_id in env['ruvo.product.line'].sudo()._pairs():
            choices_of[offer_id].append(product_id)
            offer_of.setdefault(product_id, offer_id)
        # (id, name, remark, unit_price, image, link_id, is_multiple, type_id) of every product
        rows = env['ruvo.product'].sudo()._menu_rows()
        row_of = {row[0]: row for row in rows}

        def is_sellable(link_id):
            # every piece on sale, pieces joined by either comma
            return sellable_ids.issuperset((link_id or '').replace('，', ',').split(','))

        def product_entry(product_id, name, remark, unit_price, image):
            # texts as the record reads them (False for none); () is written as an empty list
            return {'num': 0, 'product_id': product_id, 'link_id': product_id, 'coupon_id': (), 'type': '2',
                    'name': name, 'remark': False if remark is None else remark, 'unit_price': unit_price,
                    'image': False if image is None else image}

        def choice_entry(product_id):
            _, name, remark, _, image, _, _, _ = row_of[product_id]
            return product_entry(product_id, name, remark, row_of[offer_of[product_id]][3], image)

        children_of = defaultdict(list)
        for product_id, name, remark, unit_price, image, link_id, is_multiple, type_id in rows:
            if not type_id:
                continue
            if is_multiple:
                choices = [choice_entry(choice_id) for choice_id in choices_of[product_id]
                           if is_sellable(row_of[choice_id][5])]
                if choices:
                    entry = product_entry(product_id, name, remark, unit_price, image)
                    entry['grandchild'] = choices
                    entry['is_multiple'] = True
                    children_of[type_id].append(entry)
            elif product_id not in offer_of and is_sellable(link_id):
                entry = product_entry(product_id, name, remark, unit_price, image)
                entry['is_multiple'] = False
                children_of[type_id].append(entry)
        type_entries = [{'number': number, 'name': name, 'icon': icon, 'children': children_of[type_id]}
                        for type_id, number, name, icon in env['ruvo.product.type'].sudo()._menu_order()
                        if type_id in children_of]
        message = '获取菜单信息失败' if menu is None else '获取菜单信息成功'
        body = {'code': 200, 'message': message, 'data': type_entries}
        create_api_log(log_title='查询菜单结束', log_role='卡券', log='post_menu_list')
        return json_response(body)

    @http.route('/api/post_local_menu_list', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_local_menu_list(self, **kw):
        try:
            sync_local_menu(http.request.env, kw['storecode'], kw['date'])
        except MenuUnavailable as error:
            create_api_log(log_title='同步菜单信息', log_role='卡卷后台获取菜单', log=error)
            return json_response({'code': 200, 'message': '同步菜单信息失败'})
        body = {'code': 200, 'message': '同步菜单信息成功'}
        return json_response(body)
