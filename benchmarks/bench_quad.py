"""kavrel.quad against scipy.integrate.quad, and quad's worst case.

    python benchmarks/bench_quad.py [--worst-case]

Prints tables and asserts nothing. Both integrators get the same tolerances
(relative 1e-10, absolute 1e-12); SciPy gets a scalar integrand written with
the math module, its fastest form, and runs with its default limit of 50
subintervals and with a limit of 10^5. Times are the best of repeated calls
within a small time budget. The error is the distance from a reference computed
with mpmath at 30 digits; a "!" marks a call that reported that it did not
reach the tolerance.

--worst-case times quad at its default tolerance and max_n on integrands that
never converge (1/sqrt(x) on [0, 1]: cheap, and multiplied by a costly
expression): the longest a call of quad with default arguments can take.
"""

from __future__ import annotations

import argparse
import math
import os
import time
import warnings

import mpmath
import numpy as np

import kavrel
from bench_rules import best_time, fmt_time

try:
    import scipy
    from scipy import integrate as scipy_integrate
except ImportError:  # the table then says so
    scipy = None

RTOL, ATOL = 1e-10, 1e-12
SCIPY_LIMITS = [50, 10**5]
PEAK_CENTRE, PEAK_WIDTH, PEAK_OMEGA = 1 / 3, 1e-2, 1e3


class Case:
    """An integrand on [a, b], vectorised for kavrel and scalar for SciPy, and
    its integral to 30 digits."""

    def __init__(self, name, vector, scalar, a, b, exact):
        self.name, self.vector, self.scalar, self.a, self.b = name, vector, scalar, a, b
        with mpmath.workdps(30):
            self.exact = float(exact())


def cos_case(omega):
    return Case(f"cos({omega:.0e} x) on [0, 1]".replace("e+0", "e"),
                lambda x: np.cos(omega * x), lambda x: math.cos(omega * x), 0.0, 1.0,
                lambda: mpmath.sin(omega) / omega)


def peaked_case():
    c, e, omega = PEAK_CENTRE, PEAK_WIDTH, PEAK_OMEGA

    def exact():
        # The constants as the doubles that the integrands use; pieces of about
        # a quarter of a period, and a break at the peak.
        mc, me = mpmath.mpf(c), mpmath.mpf(e)
        cuts = sorted({mpmath.mpf(k) / 640 for k in range(641)} | {mc})
        return mpmath.quad(lambda x: mpmath.cos(omega * x) / (me * me + (x - mc) ** 2), cuts)

    return Case(f"cos({omega:.0f} x) / ({e:g}^2 + (x - 1/3)^2)",
                lambda x: np.cos(omega * x) / (e * e + (x - c) ** 2),
                lambda x: math.cos(omega * x) / (e * e + (x - c) ** 2), 0.0, 1.0, exact)


CASES = [
    lambda: Case("1 / (1 + 25 x^2) on [-1, 1]", lambda x: 1 / (1 + 25 * x * x),
                 lambda x: 1 / (1 + 25 * x * x), -1.0, 1.0, lambda: 2 * mpmath.atan(5) / 5),
    lambda: cos_case(1e2),
    lambda: cos_case(1e4),
    lambda: cos_case(1e6),
    peaked_case,
]


def timed(call):
    """Best time of call() and the result of one call, made with warnings off."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return best_time(call, budget=1.0, max_repeats=50), call()


def run_kavrel(case):
    t, (value, error, info) = timed(
        lambda: kavrel.quad(case.vector, case.a, case.b, rtol=RTOL, atol=ATOL, full_output=True))
    return t, value, error, info.neval, not info.converged


def run_scipy(case, limit):
    # With full_output, a fourth item, the message, means SciPy did not converge.
    t, (value, error, info, *message) = timed(lambda: scipy_integrate.quad(
        case.scalar, case.a, case.b, epsabs=ATOL, epsrel=RTOL, limit=limit, full_output=1))
    return t, value, error, info["neval"], bool(message)


def comparison():
    print(f"Integration to rtol={RTOL:g}, atol={ATOL:g}: kavrel {kavrel.__version__}, SciPy "
          f"{scipy.__version__ if scipy else '(not installed)'}; {os.cpu_count()} CPUs, "
          f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}\n")
    print(f"{'integrand':<36} {'method':<20} {'time':>10} {'error':>9} {'estimate':>9} {'evaluations':>12}")
    for make in CASES:
        case = make()
        rows = [("kavrel.quad", run_kavrel(case))]
        if scipy is not None:
            rows += [(f"scipy limit={limit:.0e}".replace("e+0", "e") if limit > 1000 else f"scipy limit={limit}",
                      run_scipy(case, limit)) for limit in SCIPY_LIMITS]
        for method, (t, value, error, neval, warned) in rows:
            mark = "!" if warned else " "
            print(f"{case.name:<36} {method:<20} {fmt_time(t):>10} {abs(value - case.exact):>9.1e} "
                  f"{error:>8.1e}{mark} {neval:>12,}")


def costly(x):
    """Several transcendental functions, and singular at 0 so that quad never converges."""
    return (np.exp(-x) * np.sin(3 * x) + np.log1p(x) * np.cos(x) + np.cosh(x) + np.arctan(x) * np.tanh(x)) / np.sqrt(x)


def worst_case():
    print(f"\nWorst case: default tolerance and max_n = {kavrel._quad.DEFAULT_MAX_N:,}, "
          "one run each (estimates that never agree)")
    print(f"{'integrand':<34} {'f alone':>12} {'time':>9} {'final n':>13} {'evaluations':>13} {'per evaluation':>15}")
    x = np.linspace(1e-3, 1.0, 1 << 20)
    for name, f in [("1 / sqrt(x) on [0, 1]", lambda x: 1 / np.sqrt(x)), ("costly(x) / sqrt(x) on [0, 1]", costly)]:
        cost = best_time(lambda: f(x)) / x.size
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kavrel.IntegrationWarning)
            start = time.perf_counter()
            _, _, info = kavrel.quad(f, 0.0, 1.0, full_output=True)
            elapsed = time.perf_counter() - start
        print(f"{name:<34} {cost * 1e9:>7.1f} ns/pt {elapsed:>7.1f} s {info.n:>13,} {info.neval:>13,} "
              f"{elapsed / info.neval * 1e9:>12.1f} ns")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--worst-case", action="store_true",
                        help="also time quad's longest calls at its defaults (about a minute)")
    args = parser.parse_args()
    comparison()
    if args.worst_case:
        worst_case()


if __name__ == "__main__":
    main()
