"""The addon's Chinese translation covers every term staff see, the Odoo way (``i18n/zh_CN.po``)."""
import re
from pathlib import Path

import polib
import pytest

from tests.support.terms import addon_terms, is_python_format

ADDON = Path(__file__).resolve().parent.parent / 'addons' / 'ruvo_api'
PLACEHOLDER = re.compile(r'%(?:\(\w+\))?s')


@pytest.fixture(scope='module')
def catalogue():
    return polib.pofile(str(ADDON / 'i18n' / 'zh_CN.po'))


@pytest.fixture(scope='module')
def terms(registry):
    return addon_terms(registry, ADDON)


def places(entry):
    """Where an entry says its term is used (polib reads a trailing ``:0`` as a line number)."""
    return {f'{place}:{line}' if line else place for place, line in entry.occurrences}


def test_the_file_is_a_chinese_translation_of_the_addon(catalogue):
    assert catalogue.metadata['Language'] == 'zh_CN'
    assert catalogue.metadata['Content-Type'] == 'text/plain; charset=UTF-8'
    assert {entry.comment for entry in catalogue} == {'module: ruvo_api'}


def test_every_term_is_translated_wherever_it_is_used(catalogue, terms):
    untranslated = {msgid: sorted(used) for msgid, used in terms.items()
                    if not (entry := catalogue.find(msgid)) or not entry.msgstr.strip()
                    or not used <= places(entry)}
    assert not untranslated


def test_no_entry_is_left_from_terms_that_are_gone(catalogue, terms):
    assert sorted(entry.msgid for entry in catalogue if entry.msgid not in terms) == []


def test_messages_keep_their_placeholders(catalogue):
    formatted = [entry for entry in catalogue if is_python_format(entry.msgid)]
    assert formatted and all('python-format' in entry.flags for entry in formatted
                             if any(place.startswith('code:') for place in places(entry)))
    for entry in formatted:
        assert sorted(PLACEHOLDER.findall(entry.msgstr)) == sorted(PLACEHOLDER.findall(entry.msgid)), entry.msgid
