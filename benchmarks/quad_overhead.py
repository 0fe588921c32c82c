"""What a call of kavrel.quad costs beyond f, against scipy.integrate.quad.

    python benchmarks/quad_overhead.py [--before REVISION]

Times e^x on [0, 1] at the default tolerances: kavrel.quad with np.exp (one
call of f, 57 points) and scipy.integrate.quad with math.exp (21 points), the
two interleaved, best of several rounds; and np.exp on 57 points alone, the
part of kavrel's time that is f.  --before REVISION also times the quad of that
git revision of python/kavrel/_quad.py, run on the installed package, by the
same method.  Prints a table and asserts nothing.
"""

from __future__ import annotations

import argparse
import importlib.util
import math
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

import numpy as np

import kavrel

ROUNDS = 15


def best(call, number=2000):
    """Best time of one call, in seconds."""
    return min(timeit.repeat(call, number=number, repeat=3)) / number


def quad_of(revision):
    """The quad function of python/kavrel/_quad.py at a git revision, as a
    module of the installed package (its relative imports resolve there)."""
    root = Path(__file__).resolve().parents[1]
    source = subprocess.run(["git", "show", f"{revision}:python/kavrel/_quad.py"], cwd=root, check=True,
                            capture_output=True, text=True).stdout
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as file:
        file.write(source)
    spec = importlib.util.spec_from_file_location("kavrel._quad_before", file.name)
    module = importlib.util.module_from_spec(spec)
    module.__package__ = "kavrel"
    sys.modules[spec.name] = module  # for its dataclass
    spec.loader.exec_module(module)
    return module.quad


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", metavar="REVISION", help="also time the quad of this git revision")
    args = parser.parse_args()
    from scipy import integrate

    # name: (call, calls per timing)
    calls = {
        "kavrel.quad(np.exp, 0, 1)": (lambda: kavrel.quad(np.exp, 0.0, 1.0), 2000),
        "scipy.integrate.quad(math.exp, 0, 1)": (lambda: integrate.quad(math.exp, 0.0, 1.0), 2000),
    }
    if args.before:
        before = quad_of(args.before)
        calls[f"kavrel.quad at {args.before}"] = (lambda: before(np.exp, 0.0, 1.0), 200)
    x = np.linspace(0.0, 1.0, 57)
    calls["np.exp on 57 points (f alone)"] = (lambda: np.exp(x), 2000)
    times = {name: math.inf for name in calls}
    for _ in range(ROUNDS):  # interleaved: a busy moment weighs on all alike
        for name, (call, number) in calls.items():
            times[name] = min(times[name], best(call, number))
    scipy_time = times["scipy.integrate.quad(math.exp, 0, 1)"]
    print(f"e^x on [0, 1], default tolerances; best of {ROUNDS} interleaved rounds")
    for name, seconds in times.items():
        print(f"{name:<40} {seconds * 1e6:8.2f} us   {seconds / scipy_time:6.2f} x SciPy")
    return 0


if __name__ == "__main__":
    sys.exit(main())
