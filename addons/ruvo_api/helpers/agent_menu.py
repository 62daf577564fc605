"""``loads``: the agent's menu text, read for what the menu route decides by.

A menu is a list of classes, each with its items (``menuList``) or child classes that
have them (``childClassList``); of an item the route reads ``linkId`` and ``saleFlag``
only. msgspec decodes just those into small structs that answer the route's lookups
as the parsed dicts would (``in``, ``[]``, ``get``) and skips the rest of each item
(names, descriptions, pictures, prices) without building it: a fraction of the work of
parsing every item into a dict, and nothing for the garbage collector to track.
A text of any other form, or one msgspec refuses, is parsed in full (``fast_json``),
so that it gives, or fails with, what it always did.
"""
from typing import Any

import msgspec

from . import fast_json


class Entry(msgspec.Struct, gc=False):
    """A JSON object of the menu by the keys the route looks up; a key it lacks is unset."""

    def __contains__(self, key):
        return key in self.__struct_fields__ and getattr(self, key) is not msgspec.UNSET

    def __getitem__(self, key):
        if key not in self:
            raise KeyError(key)
        return getattr(self, key)

    def get(self, key, default=None):
        return getattr(self, key) if key in self else default


class Item(Entry, gc=False):
    linkId: Any = msgspec.UNSET
    saleFlag: Any = msgspec.UNSET


class MenuClass(Entry, gc=False):
    menuList: list[Item] | msgspec.UnsetType = msgspec.UNSET
    childClassList: list['MenuClass'] | msgspec.UnsetType = msgspec.UNSET


MENU = msgspec.json.Decoder(list[MenuClass] | None)


def loads(text):
    """The menu of the JSON text ``text``."""
    try:
        return MENU.decode(text)
    except (msgspec.MsgspecError, TypeError):
        return fast_json.loads(text)
