"""How long other Python threads wait while the package computes.

    python benchmarks/lock_release.py [--repeats 3]

A ticker thread sleeps 1 ms at a time and notes the longest gap between two of
its ticks, while the main thread makes one long call of the package: a slice
of 10^8 nodes, a whole rule, exact sums, text. A call that holds the
interpreter lock throughout freezes the ticker for its whole length; one that
releases it leaves gaps of about a millisecond, more on a busy machine. Prints
the best and worst of the repeats, and the ticker's longest gap with no call
as a baseline. Asserts nothing.
"""

from __future__ import annotations

import argparse
import threading
import time
from collections.abc import Callable
from typing import Any

import numpy as np

import kavrel
from kavrel import _native


def longest_gap(call: Callable[[], Any]) -> tuple[float, float]:
    """The ticker's longest gap during call(), and the call's own time, in seconds."""
    gaps: list[float] = []
    running = threading.Event()
    done = threading.Event()

    def tick() -> None:
        last = time.perf_counter()
        running.set()
        while not done.is_set():
            time.sleep(0.001)
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    ticker = threading.Thread(target=tick)
    ticker.start()
    running.wait()
    time.sleep(0.02)
    gaps.clear()
    start = time.perf_counter()
    call()
    took = time.perf_counter() - start
    done.set()
    ticker.join()
    return max(gaps), took


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    w, _ = kavrel.rule_slice(10**12, 0, 2 * 10**7)
    y = np.cos(w)[None, :]
    values = np.linspace(-1.0, 1.0, 10**7)
    calls: dict[str, Callable[[], Any]] = {
        "no call (sleep 1 s)": lambda: time.sleep(1.0),
        "rule_slice(10**12, 0, 10**8)": lambda: kavrel.rule_slice(10**12, 0, 10**8),
        "gauss_legendre(10**8)": lambda: kavrel.gauss_legendre(10**8),
        "ExactSums.add, 2*10**7 products": lambda: _native.ExactSums(1).add(w, y),
        "format_list, 10**7 values": lambda: _native.format_list(values, "\n"),
    }
    print(f"{'call':<34} {'longest gap of the ticker':>28} {'call':>18}")
    for label, call in calls.items():
        gaps, took = zip(*(longest_gap(call) for _ in range(args.repeats)))
        print(f"{label:<34} {1e3 * min(gaps):>10.1f} .. {1e3 * max(gaps):>7.1f} ms "
              f"{1e3 * min(took):>8.0f} .. {1e3 * max(took):>5.0f} ms")


if __name__ == "__main__":
    main()
