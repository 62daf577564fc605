"""Business hours, reverse geocoding, the city list and the store search, over HTTP."""
import datetime

import pytest
import pytz

from odoo.tools import config
from simulators import Answer
from simulators.agent import EXPIRED, GET_CITY, LOGIN, NO_D, STORES_BY_KEYWORD, STORES_BY_LBS, asmx
from simulators.map import GEOCODER
from tests.support.contract import PARTNER_FAILED, refused, status_and_body

SHANGHAI = pytz.timezone('Asia/Shanghai')
POSITION = {'lat': '31.2304', 'lng': '121.4737'}
USER = {'user_lat': '31.2304', 'user_lng': '121.4737'}
KEYWORD_SEARCH = {'cityname': '上海', 'gbcitycode': '310100', 'keyword': '', **USER}
STORE_KEYS = ['storecode', 'storename', 'address', 'phone', 'starttime', 'endtime', 'boolOpenTime', 'lat', 'lng',
              'distance']
NO_STORES = {'code': 200, 'message': '获取店铺信息成功', 'data': []}
STORES_FAILED = {'code': 200, 'message': '获取店铺信息失败', 'data': []}


def log_entries(env):
    with env() as e:
        return [(entry.title, entry.role, entry.text) for entry in e['api.log'].search([], order='id')]


def shanghai(hour, minute, second=0, microsecond=0, day=1):
    local = SHANGHAI.localize(datetime.datetime(2024, 3, day, hour, minute, second, microsecond))
    return local.astimezone(datetime.timezone.utc)


def store(**values):
    """An agent store at the user's own position, open for booking."""
    return {'storecode': 'SH0009', 'storename': '人民广场店', 'address': '上海市黄浦区西藏中路1号',
            'phone': '021-60000009', 'starttime': '09:30', 'endtime': '23:59', 'lat': 31.2304, 'lng': 121.4737,
            'bookingMerge': {'boolOpenTime': True}, **values}


def without(entry, key):
    return {k: v for k, v in entry.items() if k != key}


@pytest.fixture
def business_hours(monkeypatch):
    """The service's own business hours, not the simulated world's whole day."""
    monkeypatch.setitem(config, 'business_hours', '09:30-23:59')


@pytest.fixture
def open_hours(clock, business_hours):
    clock.move_to(shanghai(12, 0))


@pytest.fixture
def closed_hours(clock, business_hours):
    clock.move_to(shanghai(8, 0))


# -- business hours ------------------------------------------------------------------------

@pytest.mark.parametrize(
    'moment, bookable',
    [
        (shanghai(9, 29, 59), False),
        (shanghai(9, 30), True),
        (shanghai(23, 59), True),
        (shanghai(23, 59, 0, 500000), False),
        (shanghai(23, 59, 30), False),
        (shanghai(0, 0, day=2), False),
    ],
    ids=['09:29:59', '09:30:00', '23:59:00', '23:59:00.5', '23:59:30', '00:00'],
)
def test_booking_flag_follows_shanghai_business_hours_in_any_server_zone(
        api, sims, agent_token, clock, business_hours, server_zone, moment, bookable):
    clock.move_to(moment)
    sims.agent.stores = [store()]
    reply = api.post('/api/post_ruvo_store_lbs', data=USER).json()
    assert [entry['boolOpenTime'] for entry in reply['data']] == [bookable]


# -- reverse geocoding ---------------------------------------------------------------------

def test_geocoded_position_answers_city_and_address_beside_data(api, sims):
    reply = api.post('/api/post_city_name', data=POSITION)
    assert reply.headers['Content-Type'] == 'application/json'
    assert list(reply.json().items()) == [
        ('data', {'city': '上海市'}), ('address', '上海市黄浦区南京东路300号'), ('code', 200), ('message', 'success')]


def test_geocoder_query_encodes_coordinates_around_a_plain_comma(api, sims, service_config):
    api.post('/api/post_city_name', data={'lat': '+31.2304', 'lng': '121.4737'})
    [call] = sims.map.calls
    assert call.query_string == 'location=%2B31.2304,121.4737&key=' + service_config['map_key']


@pytest.mark.parametrize(
    'answer, message',
    [
        ({'status': 121, 'message': '此key每日调用量已达到上限'}, 'API调用失败，错误信息：此key每日调用量已达到上限'),
        (Answer(status=404, body='Not Found'), '请求API时发生错误，状态码：404'),
    ],
    ids=['other status', 'http 404'],
)
def test_geocoder_refusal_answers_empty_city_with_its_reason(api, sims, answer, message):
    sims.map.script(GEOCODER, answer)
    reply = api.post('/api/post_city_name', data=POSITION).json()
    assert reply == {'data': {'city': ''}, 'address': '', 'code': 200, 'message': message}


@pytest.mark.parametrize(
    'answer',
    [
        Answer(body='<html>busy</html>', content_type='text/html'),
        {'status': 0, 'message': 'query ok'},
        {'status': 1, 'message': None},
    ],
    ids=['not json', 'no result', 'message not text'],
)
def test_unreadable_geocoder_answer_is_logged_and_answers_failure(api, sims, env, answer):
    sims.map.script(GEOCODER, answer)
    reply = api.post('/api/post_city_name', data=POSITION).json()
    assert reply == {'code': 200, 'message': '根据经纬度获取城市名称失败', 'data': []}
    assert log_entries(env)[-1][:2] == ('根据经纬度获取城市名称', '腾讯地图')


def test_geocoding_logs_request_answer_and_details_without_the_map_key(api, sims, env, service_config):
    api.post('/api/post_city_name', data=POSITION)
    entries = log_entries(env)
    assert [entry[:2] for entry in entries] == [
        ('根据经纬度获取城市名称', '前端'), ('根据经纬度获取城市response', '腾讯地图'), ('根据经纬度获取城市名称详情', '腾讯地图')]
    response_text = entries[1][2]
    assert response_text.startswith('200 {') and GEOCODER not in response_text
    assert not [text for _, _, text in entries if service_config['map_key'] in text]


def test_geocoding_without_longitude_is_refused(api, sims):
    assert status_and_body(api.post('/api/post_city_name', data={'lat': '31.2304'})) == refused('lng')
    assert sims.map.calls == []


def test_unreachable_geocoder_is_an_error_whose_log_lines_hold_no_map_key(
        api, service_config, monkeypatch, caplog):
    monkeypatch.setitem(config, 'map_api_url', 'http://127.0.0.1:9')
    assert status_and_body(api.post('/api/post_city_name', data=POSITION)) == PARTNER_FAILED
    assert 'ConnectionError' in caplog.text and 'key=***' in caplog.text
    assert service_config['map_key'] not in caplog.text


# -- cities --------------------------------------------------------------------------------

def city(zh, en, code, **values):
    return {'cityNameZh': zh, 'cityNameEn': en, 'gbCityCode': code, 'latitude': 31.0, 'longitude': 121.0, **values}


def city_entry(zh, en, code, lat=31.0, lng=121.0):
    return {'gbCityCode': code, 'cityNameZh': zh, 'cityNameEn': en, 'lat': lat, 'lng': lng}


@pytest.mark.parametrize(
    'cities, groups',
    [
        ([city('上海', 'Shanghai', '310100'), city('上海', 'Shanghai2', '310101')],
         [{'letter': 'S', 'cities': [city_entry('上海', 'Shanghai', '310100')]}]),
        ([without(city('', 'Anshan', '210300'), 'cityNameZh'), without(city('', 'Anqing', '340800'), 'cityNameZh')],
         [{'letter': 'A', 'cities': [city_entry('', 'Anshan', '210300')]}]),
        ([city('上海', 'Shanghai', '310100'), city('北京', 'beijing', '110100'), city('保定', 'Baoding', '130600')],
         [{'letter': 'B', 'cities': [city_entry('北京', 'beijing', '110100'), city_entry('保定', 'Baoding', '130600')]},
          {'letter': 'S', 'cities': [city_entry('上海', 'Shanghai', '310100')]}]),
        ([without(city('苏州', 'Suzhou', 320500), 'latitude')],
         [{'letter': 'S', 'cities': [city_entry('苏州', 'Suzhou', 320500, lat='')]}]),
        ([], []),
    ],
    ids=['same chinese name', 'no chinese name', 'letter groups', 'no latitude', 'empty list'],
)
def test_cities_are_deduplicated_and_grouped_by_initial(api, sims, agent_token, cities, groups):
    sims.agent.cities = cities
    reply = api.post('/api/post_ruvo_getcity')
    assert reply.json() == {'code': 200, 'message': '获取城市成功', 'data': {'data': groups}}


@pytest.mark.parametrize(
    'answers',
    [
        [NO_D],
        [asmx(0, 'not json')],
        [asmx(0, [without(city('上海', 'Shanghai', '310100'), 'cityNameEn')])],
        [asmx(0, [without(city('上海', 'Shanghai', '310100'), 'gbCityCode')])],
        [asmx(0, [city('上海', '', '310100')])],
        [asmx(0, {'cities': []})],
        [EXPIRED, EXPIRED],
    ],
    ids=['no d', 'data not json', 'no english name', 'no code', 'empty english name', 'not a list', '-2 twice'],
)
def test_unusable_city_list_is_logged_and_answers_no_cities(api, sims, env, agent_token, answers):
    sims.agent.script(GET_CITY, *answers)
    reply = api.post('/api/post_ruvo_getcity').json()
    assert reply == {'code': 200, 'message': '获取城市失败', 'data': []}
    assert [entry[:2] for entry in log_entries(env)] == [('获取所有城市', '卡券后台'), ('获取城市信息', '卡卷后台位置')]


def test_city_list_after_second_expiry_is_parsed_whatever_its_code(api, sims, agent_token):
    sims.agent.script(GET_CITY, EXPIRED, asmx(-2, [city('杭州', 'Hangzhou', '330100')]))
    reply = api.post('/api/post_ruvo_getcity').json()
    assert reply['data'] == {'data': [{'letter': 'H', 'cities': [city_entry('杭州', 'Hangzhou', '330100')]}]}
    assert [call.path for call in sims.agent.calls] == [GET_CITY, LOGIN, GET_CITY]


def test_expired_agent_token_is_renewed_stored_and_sent_once_more(api, sims, env):
    api.post('/api/post_ruvo_getcity')
    first, login, second = sims.agent.calls
    assert (first.path, login.path, second.path) == (GET_CITY, LOGIN, GET_CITY)
    assert first.json() == {'token': False, 'ticket': '', 'deviceID': ''}
    with env() as e:
        stored = e['ir.config_parameter'].get_param('token')
    assert second.json() == {'token': stored, 'ticket': '', 'deviceID': ''} and stored


def test_city_reply_that_is_not_json_is_an_error(api, sims, agent_token):
    sims.agent.script(GET_CITY, Answer(body='<html>down</html>', content_type='text/html'))
    assert status_and_body(api.post('/api/post_ruvo_getcity')) == PARTNER_FAILED


# -- store search --------------------------------------------------------------------------

def test_keyword_search_sends_the_form_and_maps_stores_in_agent_order(api, sims, env, agent_token, open_hours):
    sims.agent.stores = [store(storecode='SH0010', lat='0.0', lng='1.0'), store(lat=0, lng=0)]
    reply = api.post('/api/post_ruvo_store', data={**KEYWORD_SEARCH, 'user_lat': '0', 'user_lng': '0'}).json()
    assert sims.agent.calls_to(STORES_BY_KEYWORD)[0].json() == {
        'token': agent_token, 'cityname': '上海', 'gbcitycode': '310100', 'keyword': ''}
    assert [list(entry) for entry in reply['data']] == [STORE_KEYS, STORE_KEYS]
    assert [(entry['storecode'], entry['distance']) for entry in reply['data']] == [('SH0010', 111.32), ('SH0009', 0.0)]
    assert [entry[:2] for entry in log_entries(env)] == [('关键字获取店铺信息', '前端'), ('关键字获取店铺信息', '卡券')]


@pytest.mark.parametrize(
    'user, stores, distances',
    [
        (USER, [store()], [0.0]),
        ({'user_lat': '0', 'user_lng': '0'}, [store(lat=1.0, lng=0.0), store(lat='0', lng='1')], [110.57, 111.32]),
    ],
    ids=['own position', 'one degree north and east'],
)
def test_position_search_gives_geodesic_distance_in_agent_order(api, sims, agent_token, user, stores, distances):
    sims.agent.stores = stores
    reply = api.post('/api/post_ruvo_store_lbs', data=user).json()
    assert sims.agent.calls_to(STORES_BY_LBS)[0].json() == {
        'token': agent_token, 'lat': user['user_lat'], 'lng': user['user_lng']}
    assert [entry['distance'] for entry in reply['data']] == distances


@pytest.mark.parametrize(
    'path, agent_store, expected',
    [
        ('/api/post_ruvo_store', store(phone=None), {'phone': ''}),
        ('/api/post_ruvo_store', store(phone=''), {'phone': ''}),
        ('/api/post_ruvo_store_lbs', store(phone=None), {'phone': None}),
        ('/api/post_ruvo_store_lbs', without(store(), 'phone'), {'phone': ''}),
        ('/api/post_ruvo_store_lbs', without(store(), 'storename'), {'storename': ''}),
        ('/api/post_ruvo_store_lbs', store(address=None), {'address': None}),
    ],
    ids=['keyword phone null', 'keyword phone empty', 'position phone null', 'position phone absent',
         'position no storename', 'position address null'],
)
def test_store_entry_values_follow_each_search(api, sims, agent_token, open_hours, path, agent_store, expected):
    sims.agent.stores = [agent_store]
    [entry] = api.post(path, data=KEYWORD_SEARCH).json()['data']
    assert {key: entry[key] for key in expected} == expected


@pytest.mark.parametrize(
    'path, agent_store',
    [
        ('/api/post_ruvo_store', without(store(), 'phone')),
        ('/api/post_ruvo_store', without(store(), 'storename')),
        ('/api/post_ruvo_store', without(store(), 'bookingMerge')),
        ('/api/post_ruvo_store_lbs', without(store(), 'bookingMerge')),
        ('/api/post_ruvo_store_lbs', without(store(), 'lat')),
        ('/api/post_ruvo_store_lbs', store(lng='east')),
    ],
    ids=['keyword no phone', 'keyword no storename', 'keyword open without booking', 'position open without booking',
         'position no lat', 'position lng not a number'],
)
def test_one_unusable_store_empties_the_whole_list(api, sims, env, agent_token, open_hours, path, agent_store):
    sims.agent.stores = [store(), agent_store]
    assert api.post(path, data=KEYWORD_SEARCH).json() == STORES_FAILED
    entries = log_entries(env)
    assert entries[-1][:2] == (entries[0][0], '卡卷后台位置')


def test_a_long_agent_answer_is_logged_as_its_first_16_kb_with_phone_numbers_masked(api, env, sims, agent_token):
    sims.agent.stores = [store(storecode=f'SH{number:04d}', phone='13912345678') for number in range(200)]
    assert len(api.post('/api/post_ruvo_store', data=KEYWORD_SEARCH).json()['data']) == 200
    [(_, _, text)] = [entry for entry in log_entries(env) if entry[:2] == ('关键字获取店铺信息', '卡券')]
    assert 16 * 1024 - 3 < len(text.encode()) <= 16 * 1024
    assert '13912345678' not in text and '"phone": "***5678"' in text


@pytest.mark.parametrize('path', ['/api/post_ruvo_store', '/api/post_ruvo_store_lbs'])
def test_outside_business_hours_no_store_is_bookable_and_booking_is_not_read(
        api, sims, agent_token, closed_hours, path):
    sims.agent.stores = [store(), without(store(), 'bookingMerge')]
    reply = api.post(path, data=KEYWORD_SEARCH).json()
    assert [entry['boolOpenTime'] for entry in reply['data']] == [False, False]


@pytest.mark.parametrize(
    'path, answers',
    [
        ('/api/post_ruvo_store', [EXPIRED, EXPIRED]),
        ('/api/post_ruvo_store', [NO_D]),
        ('/api/post_ruvo_store_lbs', [EXPIRED, EXPIRED]),
        ('/api/post_ruvo_store_lbs', [asmx(0, [store()])]),
    ],
    ids=['keyword -2 twice', 'keyword no d', 'position -2 twice', 'position list without stores key'],
)
def test_unusable_store_reply_answers_no_stores(api, sims, agent_token, path, answers):
    sims.agent.script(STORES_BY_KEYWORD if path.endswith('store') else STORES_BY_LBS, *answers)
    assert api.post(path, data=KEYWORD_SEARCH).json() == STORES_FAILED


@pytest.mark.parametrize('stores, failed', [([store()], True), ([], False)], ids=['stores found', 'none found'])
def test_keyword_search_reads_user_position_only_for_a_distance(api, sims, env, agent_token, stores, failed):
    sims.agent.stores = stores
    reply = api.post('/api/post_ruvo_store', data={'cityname': '上海', 'gbcitycode': '310100', 'keyword': ''})
    assert reply.json() == (STORES_FAILED if failed else NO_STORES)
    assert ('卡卷后台位置' in [role for _, role, _ in log_entries(env)]) == failed


def test_position_search_logs_no_agent_reply(api, sims, env, agent_token):
    api.post('/api/post_ruvo_store_lbs', data=USER)
    assert [entry[:2] for entry in log_entries(env)] == [('经纬度获取店铺信息', '前端')]


@pytest.mark.parametrize(
    'path, form, field',
    [('/api/post_ruvo_store', without(KEYWORD_SEARCH, 'keyword'), 'keyword'),
     ('/api/post_ruvo_store_lbs', {'user_lat': '31'}, 'user_lng')],
    ids=['keyword search without keyword', 'position search without longitude'],
)
def test_store_search_without_a_payload_field_is_refused(api, sims, path, form, field):
    assert status_and_body(api.post(path, data=form)) == refused(field)
    assert sims.agent.calls == []
