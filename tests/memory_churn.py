"""Resident memory around loops of calls that must give back all they take.

    python tests/memory_churn.py [--rounds R] [--json]

Each scenario runs one round to warm up, then R rounds between two readings of
the resident set (/proc/self/statm) and of the blocks the interpreter has
allocated (sys.getallocatedblocks(): every live Python object counts), with
gc.collect() before each reading.  A leak of rule buffers shows in the first
figure (1.6 MB per rule of order 10^5), a leak of arrays, capsules, tuples,
pairs or exception objects in the second.  test_robustness.py runs this file
and asserts that both stay flat; run it by hand to see the figures.
"""

import argparse
import gc
import json
import os
import sys

import _kavrel
from _kavrel import GLPair, QuadPair, roots_legendre, roots_legendre_brute

N = 100_000  # two 800 kB buffers per rule
RULES_PER_ROUND = 50
PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def glpair_calls():
    pairs = []
    for k in range(1, 5_001):
        pairs.append(GLPair(10_000, k))  # held until the round ends, then dropped
        GLPair(2**64 - 1, k).x()
        GLPair(50, k % 50 + 1)


def x_dropped_first():
    for _ in range(RULES_PER_ROUND):
        x, w = roots_legendre(N)
        del x
        w[0] = 1.0
        del w


def w_dropped_first():
    for _ in range(RULES_PER_ROUND):
        x, w = roots_legendre(N)
        del w
        x[0] = 1.0
        del x


def tuples_kept():
    kept = []
    for _ in range(RULES_PER_ROUND // 5):
        kept = [roots_legendre(N) for _ in range(5)]  # the five before are dropped
    del kept


def slices_outlive_the_rule():
    slices = []
    for i in range(RULES_PER_ROUND):
        x, w = roots_legendre(N)
        # views of the buffers, kept after both arrays and the tuple are gone
        slices.append((x[::1000], w[i:i + 10], x[-5:][::-1]))
        del x, w
    assert all(s[0].base is not None for s in slices)
    del slices


def failed_calls():
    for _ in range(1_000):
        for call, args, error in FAILURES:
            try:
                call(*args)
            except error:
                pass
            else:
                raise AssertionError(f"{call.__name__}{args} did not raise {error.__name__}")


FAILURES = [
    (GLPair, (0, 0), ValueError),
    (GLPair, (5, 6), ValueError),
    (GLPair, (-1, 1), TypeError),
    (GLPair, (2**64, 1), TypeError),
    (GLPair, ("3", 1), TypeError),
    (roots_legendre, (2**60,), ValueError),
    (roots_legendre, (2**60 - 1,), MemoryError),  # refused before anything is allocated
    (roots_legendre, (-1,), TypeError),
    (roots_legendre, (1.5,), TypeError),
    (roots_legendre_brute, (-1,), ValueError),
    (roots_legendre_brute, (2**31,), TypeError),
    (QuadPair, ("a", 1.0), TypeError),
    (QuadPair, (None, None), TypeError),
]


def newton_rules():
    for _ in range(RULES_PER_ROUND):
        x, w = roots_legendre_brute(300)
        del x, w


SCENARIOS = {
    "GLPair x 15000": glpair_calls,
    "roots_legendre, x dropped first": x_dropped_first,
    "roots_legendre, w dropped first": w_dropped_first,
    "roots_legendre, tuples kept": tuples_kept,
    "roots_legendre, slices outlive": slices_outlive_the_rule,
    "failed calls x 13000": failed_calls,
    "roots_legendre_brute(300)": newton_rules,
}


def measure(rounds):
    results = {}
    for name, round_ in SCENARIOS.items():
        round_()
        gc.collect()
        rss, blocks = resident_bytes(), sys.getallocatedblocks()
        for _ in range(rounds):
            round_()
        gc.collect()
        results[name] = {"rss": [rss, resident_bytes()],
                         "blocks": [blocks, sys.getallocatedblocks()]}
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    results = measure(args.rounds)
    if args.json:
        print(json.dumps(results))
        return
    print(f"{args.rounds} rounds per scenario after one to warm up; {_kavrel.__file__}")
    print(f"{'scenario':<34} {'resident before':>16} {'after':>10} {'change':>10}"
          f" {'blocks before':>14} {'after':>8}")
    for name, r in results.items():
        (b, a), (bb, ba) = r["rss"], r["blocks"]
        print(f"{name:<34} {b / 2**20:>12.1f} MiB {a / 2**20:>6.1f} MiB"
              f" {(a - b) / 2**20:>+6.1f} MiB {bb:>14} {ba:>8}")


if __name__ == "__main__":
    main()
