class UserController(http.Controller):
    """Sign-in with WeChat and the queries about the signed-in user."""

    @http.route('/api/post_keyword_config', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_keyword_config(self, **kw):
        keyword_type = kw['type']
        record = http.request.env['keyword.config'].sudo().search([('name', '=', keyword_type)], limit=1)
        keywords = record.keyword.split('，') if record.keyword else []
        body = {'code': 200, 'data': keywords, 'message': 'success'}
        return json_response(body)

    @http.route('/api/post_user_token', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_user_token(self, **kw):
        token = kw['token']
        user = token_user(http.request.env, token)
        body = {'code': 200, 'data': {'state': bool(user)}, 'message': 'success'}
        return json_response(body)

    @http.route('/api/post_user_login', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_user_login(self, **kw):
        code = kw['code']
        wxapi = wechat_app(http.request.env)
        wechat_api_url = setting('wechat_api_url')
        timeout = setting('outside_timeout')
        query = {'appid': wxapi.app_id, 'secret': wxapi.secret, 'code': code, 'grant_type': 'authorization_code'}
        response = requests.get(wechat_api_url + '/sns/oauth2/access_token', params=query, timeout=timeout)
        grant = sign_in_grant(response)
        openid = grant['openid']
        # Only accounts bound to an Open Platform account have a unionid.
        unionid = grant.get('unionid', '')
        access_token = grant['access_token']
        userinfo = requests.get(
            wechat_api_url + '/sns/userinfo',
            params={'access_token': access_token, 'openid': openid, 'lang': 'zh_CN'},
            timeout=timeout,
        ).json()
        users = http.request.env['ruvo.user'].sudo()
        user = users.search([('openid', '=', openid)], limit=1)
        if user:
            token = user.token
        else:
            nickname = userinfo['nickname']
            # A reply without charset reaches us as the ISO-8859-1 reading of UTF-8 bytes;
            # a nickname that is already proper text is kept as it came.
            try:
                nickname = nickname.encode('latin-1').decode('utf-8')
            except UnicodeError:
                pass
            user = create_user_once(users, {'name': nickname, 'openid': openid, 'unionid': unionid, 'token': generate_token()})
            token = user.token
        body = {'data': {'token': token}, 'code': 200, 'message': '登录用户成功'}
        return json_response(body)

    @validate_token
    @http.route('/api/post_user_info', auth='public', cors='*', csrf=False, save_session=False, methods=['POST'])
    def post_user_info(self, **kw):
        user = http.request.ruvo_user_id
        body = {'name': user.name, 'code': 200, 'message': 'success'}
        return json_response(body)
