"""The exact sum of products against a plain ``w @ y``, in ns per product.

    python benchmarks/bench_exact_sum.py [--threads 1 2] [--sizes 10000 1000000 10000000]

w holds the weights of the n-point Gauss-Legendre rule on [-1, 1] and y is
cos(x) at its nodes or uniform random numbers in [-1, 1).  Each thread count
runs in a fresh process with OMP_NUM_THREADS (and OpenBLAS's own setting, for
``w @ y``) set to it.  Times are the best wall times of repeated calls within a
small budget; "over w @ y" is the difference per product.  Prints a table and
asserts nothing.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys

import numpy as np

from bench_rules import best_time  # this script's folder is on the path
from kavrel import _native


def exact_sum(w: np.ndarray, y2d: np.ndarray) -> float:
    sums = _native.ExactSums(1)
    sums.add(w, y2d)
    return float(sums.values()[0])


def measure(sizes: list[int]) -> list[dict]:
    """ns per product of the exact sum and of w @ y, in this process."""
    rows = []
    rng = np.random.default_rng(1)
    for n in sizes:
        x, w = _native.rule(n, "symmetric", -1.0, 1.0)
        for name, y in (("cos(x)", np.cos(x)), ("random", rng.uniform(-1.0, 1.0, n))):
            y2d = y.reshape(1, -1)
            exact = best_time(lambda: exact_sum(w, y2d))
            dot = best_time(lambda: w @ y)
            rows.append({"n": n, "y": name, "exact": exact / n * 1e9, "dot": dot / n * 1e9})
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10**4, 10**6, 10**7])
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.sizes)))
        return

    print(f"{'threads':>7} {'n':>10} {'y':>7} {'exact':>9} {'w @ y':>9} {'over w @ y':>11}  (ns per product)")
    for threads in args.threads:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads))
        command = [sys.executable, __file__, "--child", "--sizes", *map(str, args.sizes)]
        done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
        for row in json.loads(done.stdout):
            print(f"{threads:>7} {row['n']:>10} {row['y']:>7} {row['exact']:>9.2f} {row['dot']:>9.2f}"
                  f" {row['exact'] - row['dot']:>11.2f}")


if __name__ == "__main__":
    main()
