"""Running one function in several threads at once."""
from __future__ import annotations

import threading
from collections.abc import Callable
from typing import Any


def run_in_threads(func: Callable[[], Any], count: int) -> tuple[list[Any], list[Exception]]:
    """Runs ``func()`` in ``count`` threads at once; what they returned, and what they raised."""
    results: list[Any] = []
    errors: list[Exception] = []

    def run() -> None:
        try:
            results.append(func())
        except Exception as exc:  # noqa: BLE001 - handed to the caller
            errors.append(exc)
    threads = [threading.Thread(target=run) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results, errors
