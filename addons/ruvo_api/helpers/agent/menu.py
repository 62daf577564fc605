"""The agent's menu text, read for what the menu route decides by: the items on sale.

A menu is a list of classes, each with its items (``menuList``) or child classes that
have them (``childClassList``); of an item the route reads ``linkId`` and ``saleFlag``
only. msgspec decodes just those into small structs and skips the rest of each item
(names, descriptions, pictures, prices) without building it: a fraction of the work of
parsing every item into a dict, and nothing for the garbage collector to track.
A text of any other form, or one msgspec refuses, is parsed in full (``fast_json``)
and read the same way, so that it gives, or fails with, what it always did.
"""
from typing import Any

import msgspec

from .. import fast_json


class Item(msgspec.Struct, gc=False):
    """An item by what a dict's ``get`` gives for the keys read: '' for no ``linkId``, None for no ``saleFlag``."""
    linkId: Any = ''
    saleFlag: Any = None


class MenuClass(msgspec.Struct, gc=False):
    """A class of the menu; a key it lacks is unset."""
    menuList: list[Item] | msgspec.UnsetType = msgspec.UNSET
    childClassList: list['MenuClass'] | msgspec.UnsetType = msgspec.UNSET


class Menu(list):
    """The classes of a menu msgspec decoded."""


MENU = msgspec.json.Decoder(list[MenuClass] | None)


def loads(text):
    """The menu of the JSON text ``text``: a ``Menu``, None, or what ``fast_json`` makes of another form."""
    try:
        classes = MENU.decode(text)
    except (msgspec.MsgspecError, TypeError):
        return fast_json.loads(text)
    return None if classes is None else Menu(classes)


def decoded_on_sale(menu):
    on_sale = set()
    for menu_class in menu:
        for sub_class in [menu_class] if menu_class.childClassList is msgspec.UNSET else menu_class.childClassList:
            if sub_class.menuList is msgspec.UNSET:
                raise KeyError('menuList')
            on_sale.update([item.linkId for item in sub_class.menuList if item.saleFlag == 'Y'])
    return on_sale


def parsed_on_sale(menu):
    on_sale = set()
    for menu_class in menu:
        classes = menu_class['childClassList'] if 'childClassList' in menu_class else [menu_class]
        for sub_class in classes:
            for item in sub_class['menuList']:
                if item.get('saleFlag') == 'Y':
                    on_sale.add(item.get('linkId', ''))
    return on_sale


def link_ids_on_sale(menu):
    """The ``linkId`` of every item on sale (``saleFlag`` 'Y') in the menu ``loads`` gave, '' for an item
    without one; none for no menu."""
    if isinstance(menu, Menu):
        return decoded_on_sale(menu)
    return parsed_on_sale(menu or [])
