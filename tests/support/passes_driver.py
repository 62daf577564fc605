"""Build tests/support/passes_driver.cpp against a set of controller sources.

The driver compiles src/main.cpp itself, with the header that cut_sources.py
makes from the given sources, so the tests and the benchmark exercise the
module's own join and passes.
"""

import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pybind11

from tools import cut_sources

ROOT = pathlib.Path(__file__).resolve().parents[2]


def compiler() -> str | None:
    """A C++ compiler on PATH, if any."""
    return shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")


def build(sources_dir: pathlib.Path, work_dir: pathlib.Path) -> pathlib.Path:
    """Compile the driver for the controller sources in sources_dir; returns the executable."""
    header = work_dir / "generated" / "controller_sources.h"
    sources = sorted(str(path) for path in sources_dir.glob("*.py"))
    if cut_sources.main(["--output", str(header), *sources]):
        raise RuntimeError(f"cut_sources.py refused the sources in {sources_dir}")
    executable = work_dir / "passes_driver"
    libdir = sysconfig.get_config_var("LIBDIR")
    subprocess.run(
        [compiler(), "-std=c++17", "-O2",
         f"-I{ROOT / 'src'}", f"-I{header.parent}",
         f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}",
         str(ROOT / "tests" / "support" / "passes_driver.cpp"), "-o", str(executable),
         f"-L{libdir}", f"-Wl,-rpath,{libdir}", f"-lpython{sysconfig.get_python_version()}",
         *sysconfig.get_config_var("LIBS").split(), *sysconfig.get_config_var("SYSLIBS").split()],
        check=True, stdout=sys.stderr)
    return executable


def run(executable: pathlib.Path, *args: str, env: dict[str, str] | None = None) -> str:
    """The driver's output for one command, as text."""
    return subprocess.run([str(executable), *args], check=True, capture_output=True,
                          encoding="utf-8", env=env).stdout
