"""The test databases on PostgreSQL are named with the prefix of ``TESSAVIN_TEST_DB_PREFIX``."""
import psycopg
import pytest

from tests.support.database import POSTGRES_SERVER, PREFIX_VARIABLE, chosen_kind, postgres_database


def databases():
    with psycopg.connect(POSTGRES_SERVER + '/postgres', autocommit=True) as admin:
        return {name for (name,) in admin.execute('SELECT datname FROM pg_database')}


@pytest.mark.skipif(chosen_kind() != 'postgresql', reason='the prefix names PostgreSQL databases')
def test_a_test_database_is_named_with_the_prefix_and_dropped_after(monkeypatch):
    monkeypatch.setenv(PREFIX_VARIABLE, 'tessavin_other_checkout_')
    with postgres_database() as url:
        name = url.rsplit('/', 1)[1]
        assert name.startswith('tessavin_other_checkout_test_')
        assert name in databases()
    assert name not in databases()


@pytest.mark.parametrize('prefix', ['Tessavin_', 'tessavin-', '', '1tessavin_', 'x' * 41, 'x"; DROP DATABASE postgres; --'])
def test_a_prefix_postgresql_would_not_take_unquoted_is_refused(monkeypatch, prefix):
    monkeypatch.setenv(PREFIX_VARIABLE, prefix)
    with pytest.raises(ValueError, match=PREFIX_VARIABLE), postgres_database():
        pass
