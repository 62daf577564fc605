"""Loader cost against a plain compile + exec, and the growth of the join and passes.

1. Each loader call against `exec(compile(source))` of the same controller
   source in plain Python, timed in alternating rounds in one run; the ratio is
   loader time over plain time (goal: at most 1.02).
2. The join and both passes alone, through tests/support/passes_driver.cpp (src/main.cpp
   compiled outside Python), on the largest controller's text repeated 1
   to 256 times: nanoseconds per byte stay flat when the work is linear
   (a quadratic pass would double them at every doubling of the text).

Run: .venv/bin/python bench/loader.py  (or make bench)
"""

import os
import pathlib
import sys
import tempfile
import timeit
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import tessavin  # noqa: E402
from tests.support import passes_driver  # noqa: E402

CONTROLLERS = ROOT / "controller_sources"
LOADERS = {
    "load_coupon_controller_0": "coupon_controller",
    "load_ruvo_controller_1": "ruvo_controller",
    "load_order_controller_2": "order_controller",
    "load_user_controller_3": "user_controller",
    "load_wx_api_controller_4": "wx_api_controller",
}
ROUNDS = 40
CALLS = 20
SCALES = [1, 4, 16, 64, 256]
DRIVER_SECONDS = 0.3
HEAP_KEPT = {"MALLOC_MMAP_THRESHOLD_": "1000000000", "MALLOC_TRIM_THRESHOLD_": "4000000000",
             "MALLOC_TOP_PAD_": "100000000"}


def host_globals() -> dict:
    """A host module's globals: the names the controllers use while their classes are defined."""
    http = types.SimpleNamespace(Controller=type("Controller", (), {}),
                                 route=lambda *args, **kwargs: (lambda method: method),
                                 request=None)
    return {"__name__": "bench_host", "http": http, "validate_token": lambda method: method}


def best_per_call(timers: dict[str, timeit.Timer]) -> dict[str, float]:
    """Seconds per call, the best round of each timer, the timers taking turns."""
    best = dict.fromkeys(timers, float("inf"))
    for _ in range(ROUNDS):
        for name, timer in timers.items():
            best[name] = min(best[name], timer.timeit(CALLS) / CALLS)
    return best


def loader_against_plain() -> None:
    print(f"loader call vs compile+exec of the same source (best of {ROUNDS} rounds of {CALLS} calls)")
    print(f"{'loader':<26}{'chars':>7}{'loader ms':>11}{'plain ms':>10}{'ratio':>8}")
    for loader, stem in LOADERS.items():
        source = (CONTROLLERS / f"{stem}.py").read_text(encoding="utf-8")
        namespace = host_globals()
        namespace.update(loader=getattr(tessavin, loader), source=source)
        times = best_per_call({
            "loader": timeit.Timer("loader(globals())", globals=namespace),
            "plain": timeit.Timer("exec(compile(source, '<string>', 'exec'), globals())",
                                  globals=namespace),
        })
        print(f"{loader:<26}{len(source):>7}{times['loader'] * 1e3:>11.3f}"
              f"{times['plain'] * 1e3:>10.3f}{times['loader'] / times['plain']:>8.3f}")


def ns_per_char(driver: pathlib.Path, env: dict[str, str] | None) -> list[float]:
    """Nanoseconds per stored byte of each slot's restore."""
    timings = passes_driver.run(driver, "time", str(DRIVER_SECONDS), env=env).split()
    return [float(ns) / int(length) for _, length, ns in zip(*[iter(timings)] * 3)]


def passes_growth() -> None:
    sources = {stem: (CONTROLLERS / f"{stem}.py").read_text(encoding="utf-8")
               for stem in LOADERS.values()}
    largest = max(sources, key=lambda stem: len(sources[stem]))
    with tempfile.TemporaryDirectory() as work:
        work_dir = pathlib.Path(work)
        scaled = work_dir / "sources"
        scaled.mkdir()
        # one scale per slot of the driver: the slots are the five controller names
        for scale, stem in zip(SCALES, LOADERS.values()):
            (scaled / f"{stem}.py").write_bytes((sources[largest] * scale).encode("utf-8"))
        driver = passes_driver.build(scaled, work_dir)
        fresh = ns_per_char(driver, None)
        kept = ns_per_char(driver, {**os.environ, **HEAP_KEPT})
    print(f"\njoin + both passes on {largest}.py repeated (compiled driver, per stored byte)")
    print("'heap kept': freed memory stays in the heap, so a large text costs no fresh")
    print("page faults per call; what is left is the passes themselves")
    print(f"{'scale':<7}{'chars':>9}{'ns/byte':>9}{'heap kept':>11}")
    for scale, fresh_ns, kept_ns in zip(SCALES, fresh, kept):
        print(f"{str(scale) + 'x':<7}{len(sources[largest]) * scale:>9}{fresh_ns:>9.3f}{kept_ns:>11.3f}")


if __name__ == "__main__":
    loader_against_plain()
    passes_growth()
