"""The server configuration: file, command line and code, in that order of strength; the environment names only the file."""
import pytest

from odoo.tools.config import configmanager


@pytest.fixture
def rcfile(tmp_path):
    path = tmp_path / 'odoo.conf'
    path.write_text(
        '[options]\n'
        'http_port = 8070\n'
        'addons_path = addons, /opt/more\n'
        'map_key = from-file\n'
        'enable_test_routes = True\n'
        'without_demo = False\n'
        'db_name = ruvo\n'
        '[other]\n'
        'colour = blue\n',
        encoding='utf-8')
    return path


@pytest.fixture
def conf(rcfile, monkeypatch):
    monkeypatch.delenv('ODOO_RC', raising=False)
    manager = configmanager()
    manager.parse_config(['-c', str(rcfile)])
    return manager


def test_file_values_are_typed_like_their_defaults(conf):
    assert (conf['http_port'], conf['without_demo'], conf['enable_test_routes']) == (8070, False, True)


def test_a_setting_unset_by_default_keeps_its_text(conf):
    assert conf['db_name'] == 'ruvo'


def test_relative_addons_paths_are_taken_from_the_file_directory(conf, rcfile):
    assert conf['addons_path'] == f'{rcfile.parent / "addons"},/opt/more'


def test_other_sections_are_kept_apart(conf):
    assert conf.misc == {'other': {'colour': 'blue'}}
    assert 'colour' not in conf


def test_environment_variables_of_keys_are_not_read(conf, monkeypatch):
    monkeypatch.setenv('ODOO_MAP_KEY', 'from-env')
    monkeypatch.setenv('ODOO_HTTP_PORT', '9000')
    assert (conf['map_key'], conf['http_port']) == ('from-file', 8070)
    assert 'odoo_map_key' not in conf and conf.get('ODOO_MAP_KEY') is None


def test_odoo_rc_names_the_file_when_the_command_line_does_not(rcfile, monkeypatch):
    monkeypatch.setenv('ODOO_RC', str(rcfile))
    manager = configmanager()
    manager.parse_config([])
    assert (manager.rcfile, manager['map_key']) == (str(rcfile), 'from-file')


def test_command_line_overrides_the_file(rcfile, conf):
    conf.parse_config(['-c', str(rcfile), '-p', '9100', '--workers', '3', '--without-demo'])
    assert (conf['http_port'], conf['workers'], conf['without_demo']) == (9100, 3, True)


def test_values_set_from_code_win_until_deleted(conf):
    conf['map_key'] = 'from-code'
    assert conf['map_key'] == 'from-code'
    del conf['map_key']
    assert conf['map_key'] == 'from-file'


def test_defaults_apply_without_a_file(conf, tmp_path):
    conf.parse_config(['--data-dir', str(tmp_path)])
    assert conf['limit_request_body'] == 1024 * 1024
    assert conf['db_url'] == f'sqlite:///{tmp_path / "odoo.sqlite"}'
    assert conf.get('map_key', 'absent') == 'absent'  # the earlier file is forgotten


def test_unknown_keys_are_missing_and_unknown_arguments_returned(conf):
    with pytest.raises(KeyError):
        conf['no_such_key']
    assert conf.get('no_such_key', 'fallback') == 'fallback'
    assert conf.parse_config(['--no-such-option', 'x']) == ['--no-such-option', 'x']
