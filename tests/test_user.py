"""Sign-in with WeChat and the user queries, over HTTP with the WeChat simulator."""
import pytest

from odoo.tools import config
from simulators import Answer
from tests.support.contract import PARTNER_FAILED, PARTNER_TIMED_OUT, refused, status_and_body

NOT_LOGGED_IN = {'code': 200, 'message': '用户未登录'}


def user_records(env):
    with env() as e:
        return e['ruvo.user'].search_read([], ['name', 'openid', 'unionid', 'token'])


def sign_in(api, sims, **identity):
    return api.post('/api/post_user_login', data={'code': sims.wechat.issue_code(**identity)})


# -- keyword lists -------------------------------------------------------------------------

@pytest.mark.parametrize(
    'keyword, expected',
    [
        ('汉堡，薯条，可乐', ['汉堡', '薯条', '可乐']),
        ('burger,fries', ['burger,fries']),
        (' 汉堡， 薯条 ', [' 汉堡', ' 薯条 ']),
        ('汉堡，，可乐', ['汉堡', '', '可乐']),
        ('汉堡', ['汉堡']),
    ],
    ids=['full-width commas split', 'ascii comma does not', 'spaces stay', 'adjacent commas', 'one word'],
)
def test_keyword_list_splits_at_full_width_commas_only(api, env, keyword, expected):
    with env() as e:
        e['keyword.config'].create({'name': 'hot_search', 'keyword': keyword})
    reply = api.post('/api/post_keyword_config', data={'type': 'hot_search'})
    assert reply.json() == {'code': 200, 'data': expected, 'message': 'success'}


def test_keyword_list_of_a_type_without_record_is_empty(api, env):
    with env() as e:
        e['keyword.config'].create({'name': 'remark', 'keyword': '少冰'})
    reply = api.post('/api/post_keyword_config', data={'type': 'hot_search'})
    assert (reply.status_code, reply.headers['Content-Type'], reply.text) == (
        200,
        'application/json',
        '{"code": 200, "data": [], "message": "success"}',
    )


@pytest.mark.parametrize('keyword', [False, ''], ids=['no keyword', 'empty keyword'])
def test_keyword_record_without_keywords_is_an_empty_list(api, env, keyword):
    with env() as e:
        e['keyword.config'].create({'name': 'hot_search', 'keyword': keyword})
    reply = api.post('/api/post_keyword_config', data={'type': 'hot_search'})
    assert reply.json() == {'code': 200, 'data': [], 'message': 'success'}


@pytest.mark.parametrize('path, field', [
    ('/api/post_keyword_config', 'type'), ('/api/post_user_token', 'token'), ('/api/post_user_login', 'code')])
def test_missing_form_field_is_refused_naming_it(api, sims, path, field):
    assert status_and_body(api.post(path, data={})) == refused(field)
    assert sims.wechat.calls == []


# -- token check ---------------------------------------------------------------------------

@pytest.mark.parametrize('known', [True, False], ids=['known token', 'unknown token'])
def test_token_state_tells_whether_a_user_has_it(api, user, known):
    token = user.token if known else 'not-' + user.token
    reply = api.post('/api/post_user_token', data={'token': token})
    assert reply.json() == {'code': 200, 'data': {'state': known}, 'message': 'success'}


# -- sign-in -------------------------------------------------------------------------------

def test_first_sign_in_creates_the_user_and_returns_its_token(api, env, sims):
    reply = sign_in(api, sims, openid='o-first', unionid='u-first', nickname='Tom')
    [created] = user_records(env)
    assert reply.json() == {'data': {'token': created['token']}, 'code': 200, 'message': '登录用户成功'}
    assert (created['name'], created['openid'], created['unionid']) == ('Tom', 'o-first', 'u-first')


def test_second_sign_in_returns_the_same_token_and_changes_nothing(api, env, sims):
    first = sign_in(api, sims, openid='o-again', nickname='Tom').json()
    before = user_records(env)
    second = sign_in(api, sims, openid='o-again', nickname='Jerry').json()
    assert second['data']['token'] == first['data']['token']
    assert user_records(env) == before


def test_sign_in_asks_wechat_with_the_app_credentials_and_reads_the_user_info(api, sims, world):
    code = sims.wechat.issue_code(openid='o-query')
    sign_in(api, sims, openid='o-query')  # a known user: user info is still asked for
    api.post('/api/post_user_login', data={'code': code})
    grants = sims.wechat.calls_to('/sns/oauth2/access_token')
    infos = sims.wechat.calls_to('/sns/userinfo')
    assert list(grants[-1].query.items()) == [
        ('appid', world.app_id),
        ('secret', world.app_secret),
        ('code', code),
        ('grant_type', 'authorization_code'),
    ]
    assert len(infos) == 2
    assert [key for key in infos[-1].query] == ['access_token', 'openid', 'lang']
    assert (infos[-1].query['openid'], infos[-1].query['lang']) == ('o-query', 'zh_CN')


@pytest.mark.parametrize('signed_in_before', [False, True], ids=['new user', 'known user'])
def test_sign_in_without_unionid_works_and_stores_it_empty(api, env, sims, signed_in_before):
    if signed_in_before:
        first = sign_in(api, sims, openid='o-nounion', unionid=None).json()['data']['token']
    reply = sign_in(api, sims, openid='o-nounion', unionid=None).json()
    [user] = user_records(env)
    assert (reply['code'], reply['data']['token'], user['openid'], user['unionid']) == (
        200, user['token'], 'o-nounion', '')
    if signed_in_before:
        assert user['token'] == first


SIGN_IN_CODE_REFUSED = (400, {'code': 400, 'message': '登录凭证无效'})


def used_code(api, sims):
    code = sims.wechat.issue_code(openid='o-reused')
    api.post('/api/post_user_login', data={'code': code})
    return code


@pytest.mark.parametrize('code, answer', [
    (lambda api, sims: 'never-issued', SIGN_IN_CODE_REFUSED),
    (used_code, SIGN_IN_CODE_REFUSED),
    (lambda api, sims: sims.wechat.script('/sns/oauth2/access_token', {'errcode': 42003, 'errmsg': 'code expired'})
     or 'expired', SIGN_IN_CODE_REFUSED),
    (lambda api, sims: sims.wechat.script('/sns/oauth2/access_token', {'errcode': 40125, 'errmsg': 'invalid appsecret'})
     or 'any', PARTNER_FAILED),
], ids=['unknown code', 'used code', 'expired code', 'app secret refused'])
def test_sign_in_code_refused_by_wechat_creates_nothing(api, env, sims, code, answer):
    code = code(api, sims)
    users_before, infos_before = user_records(env), len(sims.wechat.calls_to('/sns/userinfo'))
    reply = api.post('/api/post_user_login', data={'code': code})
    assert status_and_body(reply) == answer
    assert (user_records(env), len(sims.wechat.calls_to('/sns/userinfo'))) == (users_before, infos_before)


def test_sign_in_fails_when_wechat_does_not_answer_in_time(api, env, sims, monkeypatch):
    monkeypatch.setitem(config, 'outside_timeout', 0.2)
    sims.wechat.script('/sns/userinfo', Answer(json={'nickname': 'slow'}, delay=1.0))
    reply = sign_in(api, sims, openid='o-slow')
    assert status_and_body(reply) == PARTNER_TIMED_OUT
    assert user_records(env) == []


@pytest.mark.parametrize(
    'nickname, labelled',
    [
        ('张三', False),
        ('张三', True),
        ('José', False),
        ('José', True),
        ('Tom', False),
    ],
    ids=['chinese mis-decoded', 'chinese labelled utf-8', 'latin mis-decoded', 'latin labelled utf-8', 'ascii'],
)
def test_nickname_is_stored_as_the_users_text(api, env, sims, nickname, labelled):
    sims.wechat.userinfo_labelled = labelled
    assert sign_in(api, sims, nickname=nickname).status_code == 200
    assert [record['name'] for record in user_records(env)] == [nickname]


def test_sign_in_writes_no_log_entry(api, env, sims):
    sign_in(api, sims)
    with env() as e:
        assert e['api.log'].search_count([]) == 0


# -- user info -----------------------------------------------------------------------------

@pytest.mark.parametrize('name, sent', [('张三', '张三'), (False, False)], ids=['named', 'no name'])
def test_user_info_gives_the_name_at_the_top_level(api, make_user, name, sent):
    user = make_user(name=name)
    reply = api.post('/api/post_user_info', data={'token': user.token})
    assert reply.json() == {'name': sent, 'code': 200, 'message': 'success'}


def test_user_info_of_a_signed_in_user(api, sims):
    token = sign_in(api, sims, nickname='李四').json()['data']['token']
    assert api.post('/api/post_user_info', data={'token': token}).json()['name'] == '李四'


def test_user_info_without_a_known_token_is_not_logged_in(api, user):
    assert api.post('/api/post_user_info', data={'token': 'x' + user.token}).json() == NOT_LOGGED_IN
