"""Kavrel against SciPy and NumPy, and against this machine's floor, in one run.

    python benchmarks/bench_rules.py [--core build/cpp/bench_core] [--max-n 100000000]

Prints tables and asserts nothing. Times are the best of repeated calls within
a small time budget; orders of 10^6 and more run in a fresh process each, so the
allocation of fresh memory is counted as a user meets it. A peer is skipped at
an order where one call is predicted to take more than about a minute.
"""

from __future__ import annotations

import argparse
import math
import os
import subprocess
import sys
import time

import numpy as np

import _kavrel

try:
    import scipy
    import scipy.special
except ImportError:  # the table then says so
    scipy = None

PEER_LIMIT = 60.0  # seconds for one call


def best_time(call, budget=0.5, max_repeats=200):
    """Best wall time of call() over repeats that fit in about `budget` seconds."""
    best = math.inf
    spent = 0.0
    repeats = 0
    while repeats < max_repeats and (repeats < 3 or spent < budget):
        start = time.perf_counter()
        call()
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        spent += elapsed
        repeats += 1
        if elapsed > budget:
            break
    return best


class Peer:
    """A function of n whose cost is extrapolated from its last two orders, growing
    at least as fast as its method's complexity, n^order."""

    def __init__(self, name, function, order):
        self.name, self.function, self.order, self.seen = name, function, order, []

    def predicted(self, n):
        if len(self.seen) < 2:
            return 0.0
        (n0, t0), (n1, t1) = self.seen[-2:]
        measured = math.log(t1 / t0) / math.log(n1 / n0) if t1 > t0 else 0.0
        return t1 * (n / n1) ** max(self.order, measured)

    def time(self, n, limit=PEER_LIMIT):
        if self.function is None or self.predicted(n) > limit:
            return None
        t = best_time(lambda: self.function(n))
        self.seen.append((n, t))
        return t


FRESH_CHILD = r"""
import sys, time
import numpy as np
n, what = int(sys.argv[1]), sys.argv[2]
if what == "kavrel":
    import _kavrel
    _kavrel.roots_legendre(1000)  # NumPy's interface and the threads are up
    start = time.perf_counter()
    x, w = _kavrel.roots_legendre(n)
else:  # NumPy allocating and writing two float64 arrays of n
    start = time.perf_counter()
    x = np.empty(n); x.fill(0.5)
    w = np.empty(n); w.fill(0.5)
print(time.perf_counter() - start)
"""


def fresh_process_time(n, what, runs=3):
    times = []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", FRESH_CHILD, str(n), what],
                             capture_output=True, text=True, check=True)
        times.append(float(out.stdout))
    return min(times)


def core_benchmark(path, n, rounds, only=""):
    """Warm figures of the C++ benchmark: {variant: ns per node}; `only` picks
    the variants whose names contain it."""
    out = subprocess.run([path, str(n), str(rounds), only], capture_output=True, text=True,
                         check=True)
    figures = {}
    for line in out.stdout.splitlines()[1:]:
        name, _, rest = line.strip().partition("  ")
        figures[name.strip()] = float(rest.split()[0])
    return figures, out.stdout


def fmt_time(t):
    if t is None:
        return "skipped"
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if t >= scale:
            return f"{t / scale:.3g} {unit}"
    return f"{t / 1e-9:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--core", default="build/cpp/bench_core",
                        help="the C++ warm benchmark (built by `make cpp-build`)")
    parser.add_argument("--max-n", type=int, default=10**8)
    args = parser.parse_args()

    threads = os.environ.get("OMP_NUM_THREADS", str(os.cpu_count()))
    print(f"Kavrel {getattr(_kavrel, '__version__', '')}against SciPy "
          f"{scipy.__version__ if scipy else '(not installed)'} and NumPy {np.__version__}; "
          f"{os.cpu_count()} CPUs, OMP_NUM_THREADS={threads}\n")

    ours = Peer("kavrel", _kavrel.roots_legendre, 1)
    # SciPy's rule costs O(n^2); NumPy's comes from the eigenvalues of a dense
    # companion matrix, O(n^3).
    peers = [Peer("scipy", scipy.special.roots_legendre if scipy else None, 2),
             Peer("numpy", np.polynomial.legendre.leggauss, 3)]
    print("Whole rule (x, w) of order n, best wall time per call")
    print(f"{'n':>11} {'kavrel':>10} {'ns/node':>9} {'scipy':>10} {'numpy':>10} "
          f"{'vs scipy':>10} {'vs numpy':>10}")
    for n in [10, 100, 1000, 10**4, 10**5]:
        t = ours.time(n)
        others = [p.time(n) for p in peers]
        ratios = [f"{o / t:,.0f}x" if o else "-" for o in others]
        print(f"{n:>11,} {fmt_time(t):>10} {t / n * 1e9:>9.1f} {fmt_time(others[0]):>10} "
              f"{fmt_time(others[1]):>10} {ratios[0]:>10} {ratios[1]:>10}")
    skipped = [p.name for p in peers if p.function is not None and p.predicted(10**6) > PEER_LIMIT]
    print(f"(peers skipped where one call is predicted above {PEER_LIMIT:.0f} s: "
          f"{', '.join(skipped) or 'none'} beyond the last order shown)")

    print("\nLarger orders, fresh process each (allocation and first touch included)")
    print(f"{'n':>13} {'kavrel':>10} {'ns/node':>9} {'numpy 2 arrays':>15}")
    fresh = {}
    for n in [10**6, 10**7, 10**8]:
        if n > args.max_n:
            break
        t = fresh_process_time(n, "kavrel")
        floor = fresh_process_time(n, "numpy")
        fresh[n] = (t, floor)
        print(f"{n:>13,} {fmt_time(t):>10} {t / n * 1e9:>9.1f} {fmt_time(floor):>15}")

    print("\nSingle nodes and the reference solver")
    count = 200_000
    start = time.perf_counter()
    for k in range(1, count + 1):
        _kavrel.GLPair(10**6, k)
    print(f"  GLPair(10**6, k) from Python: {count / (time.perf_counter() - start):,.0f} calls/s")
    for n in (1000, 10**4):
        tb = best_time(lambda: _kavrel.roots_legendre_brute(n), budget=2.0, max_repeats=5)
        tr = best_time(lambda: _kavrel.roots_legendre(n))
        print(f"  roots_legendre_brute({n:,}): {fmt_time(tb)}  ({tb / tr:,.0f}x roots_legendre)")

    print("\nFloor and targets")
    if not os.path.exists(args.core):
        print(f"  {args.core} not found: build it with `make cpp-build` for the warm figures")
        return
    warm, text = core_benchmark(args.core, 10**6, 30)
    print("  " + text.strip().replace("\n", "\n  "))
    kernel = next(v for k, v in warm.items() if k.startswith("kernel"))
    print(f"  target warm <= 1.3x floor: {kernel / warm['floor (sin + 2 cos)']:.2f}x")
    if 10**8 in fresh:
        warm8, _ = core_benchmark(args.core, 10**8, 3)
        warm_time = next(v for k, v in warm8.items() if k.startswith("kernel")) * 1e-9 * 10**8
        t, floor = fresh[10**8]
        print(f"  n = 10^8 fresh: {t:.2f} s against numpy's two arrays {floor:.2f} s + warm "
              f"computation {warm_time:.2f} s: {t / (floor + warm_time):.2f}x (target <= 1.5x)")
    t4 = ours.seen[3][1] if len(ours.seen) > 3 else None
    scipy4 = next((t for n, t in peers[0].seen if n == 10**4), None)
    if t4 and scipy4:
        print(f"  n = 10^4: {scipy4 / t4:,.0f}x faster than scipy (target >= 10,000x)")


if __name__ == "__main__":
    main()
