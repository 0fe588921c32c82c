"""Rules larger than memory: slices, streamed integration, exact sums and Dask.

    python benchmarks/bench_stream.py [--max-n 3e9] [--skip-dask]

Prints tables and asserts nothing:
  * a slice of 10^6 nodes deep inside a rule of order 10^12 against a warm
    whole rule of 10^6 nodes;
  * the exact sum against a plain w @ y;
  * integrate(np.cos, -1, 1, n) streamed, for n = 10^8 up to --max-n, each in a
    fresh process: time per node, peak resident memory, relative error against
    2 sin 1, and the split between the rule, f and the sum (each timed alone
    over the same chunks);
  * Dask on a two-worker LocalCluster (one OpenMP thread per worker) against
    one streaming process, at n = 10^9 with blocks of 10^7.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import time

import numpy as np

import _kavrel
import kavrel
from kavrel import _native


def best_time(call, repeats=7):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def slices() -> None:
    m, n = 10**6, 10**12
    start = 4 * 10**11
    rows = [
        ("kavrel.roots_legendre(10^6)", lambda: kavrel.roots_legendre(m)),
        ("_kavrel.roots_legendre(10^6)", lambda: _kavrel.roots_legendre(m)),
        ("rule_slice(10^6, 0, 10^6)", lambda: kavrel.rule_slice(m, 0, m)),
        ("rule_slice(10^12, 4e11, 4e11 + 10^6)", lambda: kavrel.rule_slice(n, start, start + m)),
        ("rule_slice(10^12, middle +- 5e5)", lambda: kavrel.rule_slice(n, n // 2 - m // 2, n // 2 + m // 2)),
    ]
    times = [best_time(call) for _, call in rows]
    print(f"\nSlices, warm, {os.environ.get('OMP_NUM_THREADS', os.cpu_count())} threads (best of 7)")
    print(f"  {'call':<40} {'time':>9} {'ns/node':>8} {'vs kavrel.roots_legendre':>25}")
    for (label, _), t in zip(rows, times):
        print(f"  {label:<40} {t * 1e3:7.2f} ms {t / m * 1e9:8.2f} {t / times[0]:24.2f}x")


def exact_sums() -> None:
    print("\nExact sum against w @ y (best of 7)")
    print(f"  {'n':>10} {'exact sum':>12} {'w @ y':>10} {'difference':>12}")
    for n in (10**4, 10**6, 10**7):
        x, w = kavrel.roots_legendre(n)
        y = np.cos(x)[None, :]
        sums = _native.ExactSums(1)
        exact = best_time(lambda: sums.add(w, y))
        plain = best_time(lambda: w @ y[0])
        print(f"  {n:>10} {exact / n * 1e9:9.2f} ns {plain / n * 1e9:7.2f} ns {(exact - plain) / n * 1e9:9.2f} ns")


STREAM_CHILD = r"""
import json, math, sys, time
import numpy as np
import kavrel
from kavrel import _native
from kavrel._stream import DEFAULT_CHUNK, _mirrored_pieces
n = int(sys.argv[1])
start = time.perf_counter()
value = kavrel.integrate(np.cos, -1.0, 1.0, n)
total = time.perf_counter() - start
# The high-water mark of this process's memory (ru_maxrss would include what
# the parent had before exec).
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024
# The parts alone, over the same pieces, for a sample of the rule.
sample = min(n // 2, 10**8)
rule = f = add = 0.0
sums = _native.ExactSums(1)
for piece in _mirrored_pieces(n, DEFAULT_CHUNK, 0, sample):
    t0 = time.perf_counter()
    x, w = _native.rule_runs(n, *piece, "symmetric", -1.0, 1.0)
    t1 = time.perf_counter()
    y = np.cos(x)
    t2 = time.perf_counter()
    sums.add(w, y[None, :])
    t3 = time.perf_counter()
    rule, f, add = rule + t1 - t0, f + t2 - t1, add + t3 - t2
print(json.dumps({"total": total, "peak": peak, "value": value,
                  "rule": rule / (2 * sample), "f": f / (2 * sample), "sum": add / (2 * sample)}))
"""


def streamed(max_n: float) -> None:
    print("\nintegrate(np.cos, -1, 1, n), streamed in pieces of 2^20, a fresh process each")
    print(f"  {'n':>8} {'time':>9} {'ns/node':>8} {'peak RSS':>10} {'rel. error':>11} "
          f"{'rule':>6} {'cos':>6} {'sum':>6} {'vs rule + cos':>14}")
    exact = 2 * math.sin(1.0)
    for n in (10**8, 10**9, 3 * 10**9, 10**10):
        if n > max_n:
            break
        out = subprocess.run([sys.executable, "-c", STREAM_CHILD, str(n)], capture_output=True, text=True,
                             check=True)
        r = json.loads(out.stdout)
        per_node = r["total"] / n * 1e9
        floor = (r["rule"] + r["f"]) * 1e9
        print(f"  {n:>8.0e} {r['total']:7.2f} s {per_node:8.2f} {r['peak'] / 2**20:7.0f} MB "
              f"{abs(r['value'] - exact) / exact:11.1e} {r['rule'] * 1e9:6.2f} {r['f'] * 1e9:6.2f} "
              f"{r['sum'] * 1e9:6.2f} {per_node / floor:13.2f}x")
    print("  (rule, cos, sum: ns per node, each timed alone over the same pieces for 2e8 nodes)")


def with_dask() -> None:
    try:
        import distributed
        import kavrel.dask as kd
    except ImportError:
        print("\nDask: not installed (pip install 'kavrel[dask]')")
        return
    n, block = 10**9, 10**7
    start = time.perf_counter()
    local = kavrel.integrate(np.cos, -1.0, 1.0, n)
    one_process = time.perf_counter() - start
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, env={"OMP_NUM_THREADS": "1"}) as cluster, \
            distributed.Client(cluster) as client:
        client.submit(lambda: kavrel.roots_legendre(1000)).result()  # workers warm
        start = time.perf_counter()
        value = client.compute(kd.integrate(np.cos, -1.0, 1.0, n, chunks=block)).result()
        on_dask = time.perf_counter() - start
    print(f"\nDask, n = 10^9, blocks of 10^7, 2 workers of 1 thread (OMP_NUM_THREADS=1 each)")
    print(f"  one streaming process ({os.environ.get('OMP_NUM_THREADS', os.cpu_count())} threads): "
          f"{one_process:6.2f} s")
    print(f"  Dask LocalCluster:                  {on_dask:6.2f} s   ({on_dask / one_process - 1:+.0%})   "
          f"same bits: {value == local}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-n", type=float, default=3e9, help="largest streamed order (default 3e9)")
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()
    slices()
    exact_sums()
    streamed(args.max_n)
    if not args.skip_dask:
        with_dask()


if __name__ == "__main__":
    main()
