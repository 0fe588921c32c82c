"""Whole rules against this machine's floor, fresh orders of 10^9, slices, and
the accuracy of mapped nodes at the ends, from Python.

    python benchmarks/bench_floor.py [--floor build/cpp/libkavrel_floor.so]
                                     [--floor-sym ../shared/bench/floor_sym.c]
                                     [--rounds 40] [--fresh 1000000000] [--skip-fresh]

Prints tables and asserts nothing.

* Warm: ``kavrel.roots_legendre(10**6)`` and ``_kavrel.roots_legendre(10**6)``
  called as a user calls them (the previous result dropped after the next
  call), taking turns round after round with the floors, which fill buffers
  that are already touched: one sin and one cos per mirror pair and four stores
  (the package's symmetric rule), one sin and two cos (``_kavrel``'s rule), and
  one sin and one sincos (a rule mapped to an interval). The best of each.
  Where the shared program ``floor_sym.c`` exists, it is compiled and run
  between the rounds as a cross-check of the in-process floor.
* Fresh: one new process per layer computes ``roots_legendre(10**9)`` once.
* Slices: a million nodes deep inside order 10^12, within one half, on
  [-1, 1] and on [0, 1], and whole angle rules, per node against a whole rule of
  ``_kavrel``.
* Ends: the first 200 nodes on [0, 1] at orders 10^3 to 10^12, in ulps of the
  exact value, as placed now (from the nearer end) and as ``mid + half * x``
  would place them.
"""

from __future__ import annotations

import argparse
import ctypes
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import _kavrel
import kavrel
from bench_stream import best_time

ROOT = Path(__file__).resolve().parent.parent
N = 10**6


def floors(library: Path):
    lib = ctypes.CDLL(str(library))
    for name in ("floor_fill", "floor_sym_fill", "floor_mapped_fill"):
        getattr(lib, name).argtypes = [ctypes.c_uint64, ctypes.c_void_p, ctypes.c_void_p]
    x, w = np.zeros(N), np.zeros(N)  # touched once, reused by every round

    def caller(function):
        return lambda: function(N, x.ctypes.data, w.ctypes.data)

    return {"floor_sym (sin + cos)": caller(lib.floor_sym_fill),
            "floor (sin + 2 cos)": caller(lib.floor_fill),
            "floor mapped (sin + sincos)": caller(lib.floor_mapped_fill)}


def shared_floor_sym(source: Path, scratch: Path):
    """The shared floor program, compiled once, or None where it is missing."""
    if not source.exists() or shutil.which("gcc") is None:
        return None
    binary = scratch / "floor_sym"
    subprocess.run(["gcc", "-O2", "-fopenmp", str(source), "-o", str(binary), "-lm"], check=True)
    return lambda: float(subprocess.run([str(binary), str(N), "15"], capture_output=True, text=True,
                                        check=True).stdout)


def warm(args) -> None:
    users = {"kavrel.roots_legendre": kavrel.roots_legendre,
             "_kavrel.roots_legendre": _kavrel.roots_legendre,
             "kavrel.gauss_legendre on [0, 1]": lambda n: kavrel.gauss_legendre(n, 0.0, 1.0)}
    timed = floors(Path(args.floor))
    held = {name: function(N) for name, function in users.items()}
    best = {name: math.inf for name in [*timed, *users]}
    with tempfile.TemporaryDirectory() as scratch:
        program = shared_floor_sym(Path(args.floor_sym), Path(scratch))
        program_best = math.inf
        for r in range(args.rounds):
            for name, fill in timed.items():
                start = time.perf_counter()
                fill()
                best[name] = min(best[name], time.perf_counter() - start)
            for name, function in users.items():
                start = time.perf_counter()
                result = function(N)
                best[name] = min(best[name], time.perf_counter() - start)
                held[name] = result  # the previous result goes now, as in a user's loop
            if program is not None and r % 10 == 0:
                program_best = min(program_best, program())
    per_node = {name: t / N * 1e9 for name, t in best.items()}
    sym = per_node["floor_sym (sin + cos)"]
    threads = os.environ.get("OMP_NUM_THREADS", str(os.cpu_count()))
    print(f"Warm n = 10^6, {threads} threads, best of {args.rounds} interleaved rounds (ns per node)")
    for name, value in per_node.items():
        print(f"  {name:<34} {value:6.2f}   {value / sym:5.2f}x floor_sym")
    if program is not None:
        print(f"  {'floor_sym.c (separate program)':<34} {program_best:6.2f}   (median of 15, best of "
              f"{(args.rounds + 9) // 10} runs)")
    print(f"  the package's rule on [-1, 1] against floor_sym: "
          f"{per_node['kavrel.roots_legendre'] / sym:.2f}x (target <= 1.2x)")
    print(f"  _kavrel's rule against its own floor (sin + 2 cos): "
          f"{per_node['_kavrel.roots_legendre'] / per_node['floor (sin + 2 cos)']:.2f}x")
    print(f"  the rule on [0, 1] against its floor (sin + sincos): "
          f"{per_node['kavrel.gauss_legendre on [0, 1]'] / per_node['floor mapped (sin + sincos)']:.2f}x")


FRESH_CHILD = r"""
import sys, time
n = int(sys.argv[1])
if sys.argv[2] == "_kavrel":
    import _kavrel as layer
else:
    import kavrel as layer
layer.roots_legendre(1000)  # NumPy's interface and the threads are up
start = time.perf_counter()
x, w = layer.roots_legendre(n)
print(time.perf_counter() - start)
"""


def fresh(n: int) -> None:
    print(f"\nFresh process, roots_legendre({n:.0e}) once (allocation and first touch included)")
    for layer in ("kavrel", "_kavrel"):
        out = subprocess.run([sys.executable, "-c", FRESH_CHILD, str(n), layer], capture_output=True,
                             text=True)
        figure = f"{float(out.stdout):7.2f} s" if out.returncode == 0 else f"failed: {out.stderr.strip()[-80:]}"
        print(f"  {layer:<8} {figure}")


def slices() -> None:
    big, start = 10**12, 3 * 10**11
    whole = best_time(lambda: _kavrel.roots_legendre(N), repeats=15) / N * 1e9
    cases = {
        "slice within one half, [-1, 1]": lambda: kavrel.rule_slice(big, start, start + N),
        "slice within one half, [0, 1]": lambda: kavrel.rule_slice(big, start, start + N, 0.0, 1.0),
        "whole rule on [0, 1]": lambda: kavrel.gauss_legendre(N, 0.0, 1.0),
        "gauss_legendre_angles (whole)": lambda: kavrel.gauss_legendre_angles(N),
    }
    print(f"\nSlices of 10^6 nodes deep inside order 10^12, per node against a whole rule of _kavrel "
          f"({whole:.2f} ns per node)")
    for name, call in cases.items():
        t = best_time(call, repeats=15) / N * 1e9
        print(f"  {name:<34} {t:6.2f} ns   {t / whole:5.2f}x")


def ends() -> None:
    sys.path.insert(0, str(ROOT / "tests"))
    import mpmath
    from gl_reference import bessel_node, nearest, newton_node, ulps

    print("\nThe first 200 nodes on [0, 1], worst distance in ulps from the exact node")
    print(f"  {'n':>6} {'from the end':>13} {'mid + half * x':>15}")
    for n in [10**3, 10**6, 10**8, 10**10, 10**12]:
        x, _ = kavrel.rule_slice(n, 0, 200, 0.0, 1.0)
        t, _ = kavrel.rule_slice(n, 0, 200)
        affine = t * 0.5 + 0.5
        worst = [0, 0]
        with mpmath.workprec(320):
            for i in range(200):
                theta = (newton_node(n, i + 1) if n <= 1000 else bessel_node(n, i + 1))[0]
                exact = nearest((1 - mpmath.cos(theta)) / 2)
                worst[0] = max(worst[0], ulps(float(x[i]), exact))
                worst[1] = max(worst[1], ulps(float(affine[i]), exact))
        print(f"  10^{round(math.log10(n)):<3} {worst[0]:>13} {worst[1]:>15.3g}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--floor", default=str(ROOT / "build/cpp/libkavrel_floor.so"))
    parser.add_argument("--floor-sym", default=str(ROOT.parent / "shared/bench/floor_sym.c"))
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--fresh", type=int, default=10**9)
    parser.add_argument("--skip-fresh", action="store_true")
    args = parser.parse_args()
    warm(args)
    if not args.skip_fresh:
        fresh(args.fresh)
    slices()
    ends()


if __name__ == "__main__":
    main()
