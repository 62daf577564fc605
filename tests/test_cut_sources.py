"""How controller sources are cut, escaped and stored, and how the module restores them.

The restoring side is src/main.cpp's own join and passes, compiled into a small
driver over a header generated from fixture sources.
"""

import pytest

from tests.support import passes_driver
from tools import cut_sources
from tools.cut_sources import PLACEHOLDER, WINDOW

BS = "\\"
NAMES = ["coupon_controller", "ruvo_controller", "order_controller", "user_controller",
         "wx_api_controller"]

# One tricky source for each of the driver's five slots.
FIXTURE_SOURCES = dict(zip(NAMES, [
    f'class A:\n    """two backslashes and a quote: {BS}{BS}" and {BS}"{BS}" end"""\n',
    "".join(f'    "word{i}": "{BS}"quoted{BS}"",\n' for i in range(700)),
    'class C:\n    """中文，全角逗号\ttab ??= ??/ trigraph-like \x01 control\n"""\n',
    f'near = "origin_slash_quoat{BS}"e" + "{BS}n stays"  # a line-end backslash {BS}\n',
    "x" * WINDOW,
]))


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    if passes_driver.compiler() is None:
        pytest.skip("no C++ compiler")
    sources = tmp_path_factory.mktemp("sources")
    for name, text in FIXTURE_SOURCES.items():
        (sources / f"{name}.py").write_bytes(text.encode("utf-8"))
    return passes_driver.build(sources, tmp_path_factory.mktemp("driver"))


# --- cutting ------------------------------------------------------------------------

def spaced(length, *spaces):
    """length 'x' characters with spaces at the given positions."""
    chars = ["x"] * length
    for position in spaces:
        chars[position] = " "
    return "".join(chars)


@pytest.mark.parametrize("text, lengths", [
    ("a b", [3]),
    (spaced(WINDOW), [WINDOW]),
    (spaced(WINDOW + 1, 1500), [1500, 1501]),
    (spaced(WINDOW + 1, 10, WINDOW - 1), [WINDOW - 1, 2]),
    (spaced(WINDOW + 1, 5, WINDOW), [5, WINDOW - 4]),
    (spaced(2 * WINDOW, 0, 2000, 4000), [2000, 2000, 2000]),
], ids=["short", "exactly-a-window", "one-cut", "last-space-of-window",
        "space-past-window-ignored", "two-cuts"])
def test_cut_ends_each_piece_before_the_last_space_of_its_window(text, lengths):
    pieces = cut_sources.cut(text)
    assert [len(piece) for piece in pieces] == lengths
    assert "".join(pieces) == text
    assert all(piece.startswith(" ") for piece in pieces[1:])


@pytest.mark.parametrize("source, reason", [
    (spaced(WINDOW + 1), "no space to cut at"),
    (spaced(WINDOW + 1, 0), "no space to cut at"),
    (spaced(WINDOW + 500, 100, WINDOW + 400), "from position 100"),
    (f'word = "{PLACEHOLDER}"\n', "reserved word"),
], ids=["no-space", "only-the-leading-space", "second-window", "placeholder"])
def test_unstorable_source_fails_the_build_with_a_clear_message(source, reason, tmp_path, capsys):
    path = tmp_path / "bad_controller.py"
    path.write_text(source, encoding="utf-8")
    header = tmp_path / "controller_sources.h"
    assert cut_sources.main(["--output", str(header), str(path)]) == 1
    message = capsys.readouterr().err
    assert str(path) in message and reason in message
    assert not header.exists()


# --- escaping -----------------------------------------------------------------------

@pytest.mark.parametrize("piece, stored", [
    ('say "hi"', f'say {BS}"hi{BS}"'),
    (f'{BS}"', PLACEHOLDER),
    (f'{BS}{BS}"', BS + PLACEHOLDER),
    ("中文\n\tend", "中文\n\tend"),
])
def test_escape(piece, stored):
    assert cut_sources.escape(piece) == stored


def test_stored_text_has_no_lone_double_quote():
    stored = "".join(cut_sources.stored_pieces(FIXTURE_SOURCES["coupon_controller"]))
    assert stored.replace(f'{BS}"', "").count('"') == 0


# --- the module's passes --------------------------------------------------------------

@pytest.mark.parametrize("text, needle, replacement, result", [
    (f'{BS}{BS}"', f'{BS}"', '"', f'{BS}"'),
    ("aaa", "a", "aa", "aaaaaa"),
    ("abab", "ab", "", ""),
    ("no match", "zz", "y", "no match"),
    (f"{PLACEHOLDER}x{PLACEHOLDER}", PLACEHOLDER, f'{BS}"', f'{BS}"x{BS}"'),
], ids=["inserted-text-not-searched-again", "growing", "shrinking", "absent", "placeholder"])
def test_string_replace(driver, text, needle, replacement, result):
    assert passes_driver.run(driver, "replace", text, needle, replacement) == result


@pytest.mark.parametrize("name", NAMES)
def test_restore_gives_back_the_source(driver, name):
    assert passes_driver.run(driver, "restore", name) == FIXTURE_SOURCES[name]

