"""The tessavin extension module: its attributes, its version check and its loaders."""

import ast
import glob
import json
import os
import pathlib
import shutil
import subprocess
import types

import pytest

import tessavin

CONTROLLERS = pathlib.Path(__file__).resolve().parent.parent / "controller_sources"

LOADERS = [
    ("load_coupon_controller_0", "CouponController", "coupon_controller.py"),
    ("load_ruvo_controller_1", "RuvoController", "ruvo_controller.py"),
    ("load_order_controller_2", "OrderController", "order_controller.py"),
    ("load_user_controller_3", "UserController", "user_controller.py"),
    ("load_wx_api_controller_4", "WxApiController", "wx_api_controller.py"),
]

DOC = (
    "\n"
    "        tessavin plugin\n"
    "        -----------------------\n"
    "        .. currentmodule:: tessavin\n"
    "        .. autosummary::\n"
    "           :toctree: _generate\n"
    "           export_spell\n"
    "    "
)

HOST_MODULE = "odoo.addons.ruvo_api.controllers.host_module"


def test_module_attributes():
    assert tessavin.__version__ == "16.0.0.9"
    assert tessavin.__doc__ == DOC


def test_loaders_are_registered_in_number_order():
    names = [name for name in vars(tessavin) if name.startswith("load_")]
    assert names == [name for name, _, _ in LOADERS]


@pytest.mark.parametrize("name", [name for name, _, _ in LOADERS])
def test_loader_documentation_is_signature_then_name(name):
    assert getattr(tessavin, name).__doc__ == f"{name}(arg0: object) -> object\n\n{name}\n"


def test_loader_takes_exactly_one_argument():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        tessavin.load_user_controller_3()


# --- the version check, with other interpreters --------------------------------

def other_interpreter(version):
    roots = [os.environ.get("PYENV_ROOT", ""), os.path.expanduser("~/.pyenv"), "/root/.pyenv"]
    for root in filter(None, roots):
        found = sorted(glob.glob(f"{root}/versions/{version}.*/bin/python{version}"))
        if found:
            return found[-1]
    return shutil.which(f"python{version}")


IMPORT_IN_CHILD = """
import json, os, sys
if sys.argv[2] == "lazy":
    sys.setdlopenflags(os.RTLD_LAZY)
sys.path.insert(0, sys.argv[1])
try:
    import tessavin
except ImportError as error:
    print(json.dumps({"error": str(error), "version": sys.version}))
"""


# A 3.12 build refers to a private symbol that 3.13 removed; with the default
# eager binding the dynamic loader refuses the file before the module's own
# check can run, so 3.13 loads it with lazy binding.
@pytest.mark.parametrize("version, binding", [("3.11", "default"), ("3.13", "lazy")])
def test_other_interpreter_is_refused_naming_both_versions(version, binding, tmp_path):
    interpreter = other_interpreter(version)
    if interpreter is None or subprocess.run([interpreter, "-c", ""], capture_output=True).returncode:
        pytest.skip(f"no CPython {version} here")
    shutil.copy(tessavin.__file__, tmp_path / "tessavin.so")
    child = subprocess.run([interpreter, "-c", IMPORT_IN_CHILD, str(tmp_path), binding],
                           capture_output=True, text=True, check=True)
    outcome = json.loads(child.stdout)
    assert outcome["error"] == (
        "Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {outcome['version']}.")


# --- loaders ----------------------------------------------------------------------

@pytest.fixture
def defined():
    """Controller classes defined while the test runs."""
    return []


@pytest.fixture
def host_globals(defined):
    """A host module's globals with the names a controller needs at class definition."""

    class Controller:
        def __init_subclass__(cls, **kwargs):
            super().__init_subclass__(**kwargs)
            defined.append(cls)

    def route(*args, **kwargs):
        return lambda method: method

    def validate_token(method=None, reply=None):
        return method if method is not None else validate_token

    http = types.SimpleNamespace(Controller=Controller, route=route, request=None)
    return {"__name__": HOST_MODULE, "http": http, "validate_token": validate_token, "UNAUTHORIZED": {}}


def call_from(module_globals, loader, namespace):
    """Call the loader from code running in module_globals, as a host module's top level does."""
    return eval("loader(namespace)", module_globals, {"loader": loader, "namespace": namespace})


@pytest.fixture(params=LOADERS, ids=[name for name, _, _ in LOADERS])
def controller(request):
    name, class_name, file_name = request.param
    return types.SimpleNamespace(load=getattr(tessavin, name), class_name=class_name,
                                 source=(CONTROLLERS / file_name).read_text(encoding="utf-8"))


def test_globals_get_the_class_bound_and_returned(controller, host_globals):
    cls = call_from(host_globals, controller.load, host_globals)
    assert host_globals[controller.class_name] is cls
    assert cls.__name__ == controller.class_name
    assert cls.__module__ == HOST_MODULE
    assert issubclass(cls, host_globals["http"].Controller)


def test_class_is_the_restored_source(controller, host_globals):
    tree = ast.parse(controller.source)
    [class_def] = tree.body
    cls = call_from(host_globals, controller.load, host_globals)
    assert cls.__doc__ == ast.get_docstring(class_def, clean=False)
    methods = {node.name for node in class_def.body if isinstance(node, ast.FunctionDef)}
    assert methods <= set(vars(cls))


def test_dict_other_than_globals_gets_the_class(controller, host_globals):
    namespace = {}
    cls = call_from(host_globals, controller.load, namespace)
    assert namespace == {controller.class_name: cls}
    assert controller.class_name not in host_globals


def test_list_of_pairs_becomes_a_new_dict(controller, host_globals):
    pairs = [("kept", 1)]
    cls = call_from(host_globals, controller.load, pairs)
    assert pairs == [("kept", 1)]
    assert cls.__name__ == controller.class_name
    assert controller.class_name not in host_globals


def test_dict_subclass_is_used_as_it_is(controller, host_globals):
    class Recording(dict):
        def __setitem__(self, key, value):
            self.written = key
            super().__setitem__(key, value)

    namespace = Recording()
    cls = call_from(host_globals, controller.load, namespace)
    assert namespace.written == controller.class_name
    assert namespace[controller.class_name] is cls


def test_namespace_that_drops_the_class_gives_key_error(controller, host_globals):
    class Forgetful(dict):
        def __setitem__(self, key, value):
            pass

    with pytest.raises(KeyError, match=controller.class_name):
        call_from(host_globals, controller.load, Forgetful())


def test_integer_gives_type_error_and_runs_nothing(controller, host_globals, defined):
    with pytest.raises(TypeError):
        call_from(host_globals, controller.load, 5)
    assert defined == []


def test_globals_without_http_give_name_error_and_bind_nothing(controller, host_globals):
    del host_globals["http"]
    with pytest.raises(NameError, match="'http'") as raised:
        call_from(host_globals, controller.load, host_globals)
    assert controller.class_name not in host_globals
    # the coding line put before the source shifts line numbers by one
    failing = raised.value.__traceback__
    while failing.tb_next:
        failing = failing.tb_next
    first_use = next(number for number, line in enumerate(controller.source.splitlines(), 1)
                     if "http" in line)
    assert (failing.tb_frame.f_code.co_filename, failing.tb_lineno) == ("<string>", first_use + 1)


def test_second_call_gives_a_new_class_and_rebinds_it(controller, host_globals, defined):
    first = call_from(host_globals, controller.load, host_globals)
    second = call_from(host_globals, controller.load, host_globals)
    assert first is not second
    assert host_globals[controller.class_name] is second
    assert defined == [first, second]

