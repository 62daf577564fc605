"""The store menu built from local products and the agent's menu, and the menu synchronisation."""
import json

import pytest

from simulators import Answer
from simulators.agent import ASMX_TYPE, EXPIRED, GET_MENU, LOGIN, NO_D, asmx, menu_entry
from simulators.world import MENU_IMAGE_URL
from tests.support.contract import CLIENT_MISTAKE, PARTNER_FAILED, refused, status_and_body

QUERY = {'date': '2024-03-01', 'storecode': 'SH0001'}
NO_MENU = {'code': 200, 'message': '获取菜单信息失败', 'data': []}


def menu_class(*entries, **values):
    return {'className': '汉堡', 'menuList': list(entries), **values}


def on_sale(*link_ids):
    """A one-class menu with these identifiers on sale."""
    return [menu_class(*(menu_entry(link_id, '菜品', 100) for link_id in link_ids))]


def log_entries(env):
    with env() as e:
        return [(entry.title, entry.role) for entry in e['api.log'].search([], order='id')]


def listed_ids(reply):
    """Product ids of the reply's product and multiple-choice entries, type by type."""
    return [[child['product_id'] for child in group['children']] for group in reply.json()['data']]


@pytest.fixture
def account(env):
    """One effective agent account."""
    with env() as e:
        return e['account.config'].create({'name': 'A1', 'ticket': 'T1', 'deviceid': 'D1'}).id


@pytest.fixture
def product_type(make):
    return make.make_product_type(name='汉堡', number=1, image='http://127.0.0.1/burger.png')


# -- what is sellable ----------------------------------------------------------------------

@pytest.mark.parametrize(
    'link_id, menu, listed',
    [
        ('1001', on_sale('1001'), True),
        ('1001', [menu_class(menu_entry('1001', '菜品', 100, sale_flag='N'))], False),
        ('1001，1002', on_sale('1001', '1002'), True),
        ('1001，1002', on_sale('1001'), False),
        ('1001,1002', on_sale('1002', '1001'), True),
        ('1001, 1002', on_sale('1001', '1002'), False),
        ('1001, 1002', on_sale('1001', ' 1002'), True),
        ('', [menu_class({'saleFlag': 'Y', 'nameCn': '无编号'})], True),
        ('1001', [menu_class(menu_entry('1001', '菜品', 100), childClassList=[menu_class()])], False),
        ('1001', [{'className': '饮品', 'childClassList': [menu_class(), menu_class(menu_entry('1001', '菜品', 1))]}],
         True),
    ],
    ids=['on sale', 'not on sale', 'full-width comma both on sale', 'full-width comma one on sale',
         'ascii comma', 'space after comma kept', 'space after comma matched', 'entry without link id',
         'own list beside child classes ignored', 'child class list'],
)
def test_product_is_listed_only_when_every_link_piece_is_on_sale(
        api, sims, account, make, product_type, link_id, menu, listed):
    product = make.make_product(link_id=link_id, type_id=product_type.id)
    sims.agent.set_menu(menu)
    assert listed_ids(api.post('/api/post_menu_list', data=QUERY)) == ([[product.id]] if listed else [])


ON_SALE_TEXT = json.dumps(on_sale('1001'), ensure_ascii=False)


@pytest.mark.parametrize(
    'answer',
    [
        asmx(0, ON_SALE_TEXT.replace('"price": 100', '"price": NaN')),
        Answer(body='{"d": {"code": 0, "rate": Infinity, "data": %s}}' % json.dumps(ON_SALE_TEXT),
               content_type=ASMX_TYPE),
        Answer(body=json.dumps({'d': {'code': 0, 'data': ON_SALE_TEXT}}, ensure_ascii=False).encode('gbk'),
               content_type='application/json; charset=gbk'),
    ],
    ids=['NaN in the menu', 'Infinity in the answer', 'answer in GBK'],
)
def test_menu_is_read_from_answers_beyond_strict_utf8_json(api, sims, account, make, product_type, answer):
    product = make.make_product(link_id='1001', type_id=product_type.id)
    sims.agent.script(GET_MENU, answer)
    assert listed_ids(api.post('/api/post_menu_list', data=QUERY)) == [[product.id]]


WITHOUT_ITEMS = json.dumps([{'className': '汉堡'}])
CHILD_WITHOUT_ITEMS = json.dumps([{'className': '饮品', 'childClassList': [menu_class(), {'className': '冷饮'}]}])


@pytest.mark.parametrize(
    'text',
    [WITHOUT_ITEMS, WITHOUT_ITEMS.replace(']', ', NaN]'), CHILD_WITHOUT_ITEMS,
     CHILD_WITHOUT_ITEMS.replace(']}]', '], "rate": NaN}]')],
    ids=['class without items', 'class without items, menu with NaN', 'child class without items',
         'child class without items, menu with NaN'],
)
def test_menu_with_a_class_lacking_items_is_a_partner_failure(api, sims, account, make, product_type, text):
    make.make_product(link_id='1001', type_id=product_type.id)
    sims.agent.script(GET_MENU, asmx(0, text))
    assert status_and_body(api.post('/api/post_menu_list', data=QUERY)) == PARTNER_FAILED


def test_menu_entries_carry_local_values_in_order(api, sims, account, make, product_type):
    burger = make.make_product(name='牛肉汉堡', link_id='1001', unit_price=22.5, remark='现烤',
                               type_id=product_type.id)
    choice = make.make_product(name='可乐', link_id='2001', unit_price=0.0, image=False)
    combo = make.make_product(name='套餐', link_id='9999', unit_price=35.0, type_id=product_type.id,
                              choices=[choice.id])
    sims.agent.set_menu(on_sale('1001', '2001'))
    reply = api.post('/api/post_menu_list', data=QUERY)
    assert reply.headers['Content-Type'] == 'application/json'
    body = reply.json()
    assert list(body) == ['code', 'message', 'data']
    [group] = body['data']
    assert list(group.items())[:3] == [('number', 1), ('name', '汉堡'), ('icon', 'http://127.0.0.1/burger.png')]
    burger_entry, combo_entry = group['children']
    assert list(burger_entry.items()) == [
        ('num', 0), ('product_id', burger.id), ('link_id', burger.id), ('coupon_id', []), ('type', '2'),
        ('name', '牛肉汉堡'), ('remark', '现烤'), ('unit_price', 22.5), ('image', 'http://127.0.0.1/1001.png'),
        ('is_multiple', False)]
    assert list(combo_entry)[-2:] == ['grandchild', 'is_multiple'] and combo_entry['is_multiple'] is True
    assert combo_entry['grandchild'] == [{
        'num': 0, 'product_id': choice.id, 'link_id': choice.id, 'coupon_id': [], 'type': '2', 'name': '可乐',
        'remark': False, 'unit_price': 35.0, 'image': False}]
    assert combo_entry['link_id'] == combo.id


@pytest.mark.parametrize(
    'on_sale_ids, grandchildren',
    [(['2002'], ['2002']), (['2001', '2003'], ['2001', '2003']), ([], None), (['9999'], None)],
    ids=['one of three', 'two of three', 'none', 'only its own link'],
)
def test_multiple_choice_product_lists_its_sellable_choices(
        api, sims, account, make, product_type, on_sale_ids, grandchildren):
    choices = [make.make_product(name=f'饮品{link}', link_id=link) for link in ('2001', '2002', '2003')]
    make.make_product(name='套餐', link_id='9999', type_id=product_type.id, choices=[c.id for c in choices])
    sims.agent.set_menu(on_sale(*on_sale_ids))
    groups = api.post('/api/post_menu_list', data=QUERY).json()['data']
    listed = [[item['name'][2:] for item in child['grandchild']] for group in groups for child in group['children']]
    assert listed == ([grandchildren] if grandchildren else [])


def test_sellable_choice_is_not_listed_on_its_own(api, sims, account, make, product_type):
    choice = make.make_product(name='可乐', link_id='2001', type_id=product_type.id)
    make.make_product(name='套餐', link_id='9999', type_id=product_type.id, choices=[choice.id])
    sims.agent.set_menu(on_sale('2001'))
    [group] = api.post('/api/post_menu_list', data=QUERY).json()['data']
    assert [child['name'] for child in group['children']] == ['套餐']


def test_types_come_by_number_and_empty_types_are_left_out(api, sims, account, make):
    for number, link_id in ((3, '3001'), (1, '1001'), (2, '2001'), (4, '4001')):
        product_type = make.make_product_type(name=f'类{number}', number=number)
        make.make_product(link_id=link_id, type_id=product_type.id)
    sims.agent.set_menu(on_sale('3001', '1001', '2001'))
    groups = api.post('/api/post_menu_list', data=QUERY).json()['data']
    assert [group['number'] for group in groups] == [1, 2, 3]


def test_types_of_one_number_come_in_creation_order_and_a_type_without_number_as_zero(api, sims, account, env, make):
    for name, number in (('乙', 1), ('甲', 1), ('丙', 0), ('无序号', None)):
        product_type = make.make_product_type(name=name, number=number)
        make.make_product(link_id='1001', type_id=product_type.id)
    with env() as e:
        e.cr.execute("UPDATE ruvo_product_type SET number = NULL WHERE name = '无序号'")
    sims.agent.set_menu(on_sale('1001'))
    groups = api.post('/api/post_menu_list', data=QUERY).json()['data']
    assert [(group['number'], group['name']) for group in groups] == [(0, '丙'), (0, '无序号'), (1, '乙'), (1, '甲')]


@pytest.mark.parametrize(
    'values, shown',
    [({'remark': '', 'image': '', 'unit_price': 0.0}, {'remark': '', 'image': '', 'unit_price': 0.0}),
     ({'remark': False, 'image': False, 'unit_price': False}, {'remark': False, 'image': False, 'unit_price': 0.0})],
    ids=['empty texts', 'no values'],
)
def test_menu_entry_shows_empty_and_missing_values_as_the_record_reads_them(
        api, sims, account, make, product_type, values, shown):
    make.make_product(link_id='1001', type_id=product_type.id, **values)
    sims.agent.set_menu(on_sale('1001'))
    [group] = api.post('/api/post_menu_list', data=QUERY).json()['data']
    assert {key: group['children'][0][key] for key in shown} == shown


@pytest.mark.parametrize(
    'values',
    [{'type_id': False}, {'link_id': False}],
    ids=['product without type', 'product without link id'],
)
def test_menu_leaves_out_a_product_it_cannot_place(api, sims, account, make, product_type, values):
    make.make_product(**{'name': '无法上架', 'link_id': '1001', 'type_id': product_type.id, **values})
    make.make_product(name='牛肉汉堡', link_id='1002', type_id=product_type.id)
    sims.agent.set_menu(on_sale('1001', '1002'))
    reply = api.post('/api/post_menu_list', data=QUERY).json()
    assert (reply['message'], [child['name'] for group in reply['data'] for child in group['children']]) == (
        '获取菜单信息成功', ['牛肉汉堡'])


# -- agent accounts ------------------------------------------------------------------------

@pytest.fixture
def two_accounts(env, make, product_type, sims):
    """Accounts T1 and T2, each with a menu that sells one product of its own."""
    with env() as e:
        ids = [e['account.config'].create({'name': n, 'ticket': n, 'deviceid': 'D' + n}).id for n in ('T1', 'T2')]
    products = {}
    for ticket in ('T1', 'T2'):
        products[ticket] = make.make_product(link_id=ticket + '-only', type_id=product_type.id).id
        sims.agent.set_menu(on_sale(ticket + '-only'), ticket=ticket)
    return ids, products


def effective(env, ids):
    with env() as e:
        return [record.effective for record in e['account.config'].browse(ids)]


@pytest.mark.parametrize(
    'first_answers, tickets, menu_of, first_effective',
    [
        ([NO_D], ['T1', 'T2'], 'T2', False),
        ([asmx(1)], ['T1', 'T2'], 'T2', True),
        ([EXPIRED], ['T1', 'T1'], 'T1', True),
        ([EXPIRED, NO_D], ['T1', 'T1', 'T2'], 'T2', False),
        ([EXPIRED, asmx(1)], ['T1', 'T1', 'T2'], 'T2', True),
        ([asmx(0, 'not json')], ['T1', 'T2'], 'T2', True),
    ],
    ids=['no d', 'code 1', '-2 then 0', '-2 then no d', '-2 then 1', 'data not json'],
)
def test_accounts_are_tried_in_turn_until_one_gives_a_menu(
        api, sims, env, agent_token, two_accounts, first_answers, tickets, menu_of, first_effective):
    ids, products = two_accounts
    sims.agent.script(GET_MENU, *first_answers, match={'ticket': 'T1'})
    reply = api.post('/api/post_menu_list', data=QUERY)
    assert [call.json()['ticket'] for call in sims.agent.calls_to(GET_MENU)] == tickets
    assert listed_ids(reply) == [[products[menu_of]]]
    assert effective(env, ids) == [first_effective, True]


def test_menu_query_sends_account_values_and_logs_each_attempt(api, sims, env, agent_token, two_accounts):
    sims.agent.script(GET_MENU, asmx(0, 'not json'), match={'ticket': 'T1'})
    api.post('/api/post_menu_list', data=QUERY)
    first = sims.agent.calls_to(GET_MENU)[0].json()
    assert first == {'token': agent_token, 'date': '2024-03-01', 'storecode': 'SH0001', 'ticket': 'T1',
                     'deviceid': 'DT1', 'linkid': ''}
    assert log_entries(env) == [('查询菜单开始', '卡券'), ('获取菜单信息', '卡卷后台获取菜单'), ('获取菜单信息', '卡卷后台获取菜单'),
                                ('获取菜单信息', '卡卷后台获取菜单'), ('查询菜单结束', '卡券')]


def test_renewed_token_serves_the_repeat_and_next_account_starts_from_the_first(
        api, sims, agent_token, two_accounts):
    sims.agent.script(GET_MENU, EXPIRED, asmx(1), match={'ticket': 'T1'})
    api.post('/api/post_menu_list', data=QUERY)
    tokens = [call.json()['token'] for call in sims.agent.calls_to(GET_MENU)]
    assert [call.path for call in sims.agent.calls].count(LOGIN) == 1
    assert tokens[0] == tokens[2] == agent_token != tokens[1]


def test_agent_token_renewed_during_the_query_is_masked_in_later_log_entries(
        api, sims, env, agent_token, two_accounts):
    fresh = 'fresh-agent-token-0123456789'
    sims.agent.script(LOGIN, asmx(0, {'token': fresh}))
    sims.agent.script(GET_MENU, EXPIRED, asmx(1), match={'ticket': 'T1'})
    sims.agent.script(GET_MENU, Answer(json={'Message': 'no session for ' + fresh}), match={'ticket': 'T2'})
    api.post('/api/post_menu_list', data=QUERY)
    with env() as e:
        texts = e['api.log'].search([], order='id').mapped('text')
    assert 'no session for ***' in texts[2] and not [text for text in texts if fresh in text]


def test_without_effective_account_no_agent_call_is_made(api, sims, env, make, product_type):
    with env() as e:
        e['account.config'].create({'name': 'A1', 'ticket': 'T1', 'effective': False})
    make.make_product(link_id='1001', type_id=product_type.id)
    assert api.post('/api/post_menu_list', data=QUERY).json() == NO_MENU
    assert sims.agent.calls == []


def test_menu_query_without_date_is_refused(api, sims, account):
    assert status_and_body(api.post('/api/post_menu_list', data={'storecode': 'SH0001'})) == refused('date')
    assert sims.agent.calls == []


# -- synchronisation -----------------------------------------------------------------------

def synced(env):
    with env() as e:
        return e['ruvo.product'].search_read([], ['name', 'link_id', 'image', 'unit_price', 'remark', 'type_id'],
                                             order='id')


def test_synchronisation_creates_one_product_per_new_link_id_from_own_lists(api, sims, env, agent_token):
    sims.agent.set_menu([
        menu_class(menu_entry('1001', '牛肉汉堡', 1250), {'linkId': '1002', 'price': '990'}),
        menu_class(menu_entry('1001', '重复汉堡', 100), {'price': 1999.9},
                   childClassList=[menu_class(menu_entry('3001', '子类菜品', 100))]),
        {'className': '饮品', 'childClassList': [menu_class(menu_entry('4001', '子类饮品', 100))]},
    ])
    reply = api.post('/api/post_local_menu_list', data=QUERY)
    assert reply.json() == {'code': 200, 'message': '同步菜单信息成功'}
    assert [{k: v for k, v in product.items() if k != 'id'} for product in synced(env)] == [
        {'name': '牛肉汉堡', 'link_id': '1001', 'image': MENU_IMAGE_URL + '1001.png', 'unit_price': 12.5,
         'remark': '牛肉汉堡（模拟）', 'type_id': False},
        {'name': '', 'link_id': '1002', 'image': MENU_IMAGE_URL, 'unit_price': 9.9, 'remark': '', 'type_id': False},
    ]
    assert sims.agent.calls_to(GET_MENU)[0].json() == {'token': agent_token, **QUERY, 'linkid': ''}
    assert log_entries(env) == []


def test_synchronisation_adds_only_link_ids_not_yet_local_and_the_menu_still_answers(
        api, sims, env, agent_token, account, make, product_type):
    make.make_product(name='牛肉汉堡', link_id='1001', type_id=product_type.id)
    make.make_product(name='任选饮品', link_id='2001,2002', type_id=product_type.id)
    sims.agent.set_menu(on_sale('1001', '1002', '2002', '3001'))
    for _ in range(2):
        assert api.post('/api/post_local_menu_list', data=QUERY).json() == {'code': 200, 'message': '同步菜单信息成功'}
    assert [product['link_id'] for product in synced(env)] == ['1001', '2001,2002', '1002', '3001']
    menu = api.post('/api/post_menu_list', data=QUERY).json()
    assert (menu['message'], [child['name'] for child in menu['data'][0]['children']]) == ('获取菜单信息成功', ['牛肉汉堡'])


@pytest.mark.parametrize(
    'answers, answer',
    [([asmx(0, [menu_class({'linkId': '1001', 'price': '12.5'})])], CLIENT_MISTAKE),
     ([asmx(0, [menu_class({'linkId': '1001'})])], PARTNER_FAILED), ([NO_D], PARTNER_FAILED)],
    ids=['price not whole', 'no price', 'no d'],
)
def test_synchronisation_of_an_unusable_menu_is_an_error_and_creates_nothing(api, sims, env, agent_token, answers,
                                                                             answer):
    sims.agent.script(GET_MENU, *answers)
    assert status_and_body(api.post('/api/post_local_menu_list', data=QUERY)) == answer
    assert synced(env) == []


def test_synchronisation_without_a_menu_says_it_failed_and_creates_nothing(api, sims, env, agent_token):
    sims.agent.script(GET_MENU, EXPIRED, EXPIRED)
    assert api.post('/api/post_local_menu_list', data=QUERY).json() == {'code': 200, 'message': '同步菜单信息失败'}
    assert synced(env) == []
    assert log_entries(env) == [('同步菜单信息', '卡卷后台获取菜单')]
