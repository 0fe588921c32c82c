"""kavrel.quad against scipy.integrate.quad on a battery of published test
integrals, and quad's worst case.

    python benchmarks/bench_quad.py [--markdown] [--problems NAME ...] [--worst-case]

Prints tables and asserts nothing. Every problem of benchmarks/quad_battery.py
(QUADPACK's book, Gander and Gautschi, Bailey, Jeyabalan and Li, SciPy's tests
of quad, oscillatory integrals) is integrated to a relative tolerance of 1e-10
and no absolute one:

- kavrel.quad(f, a, b, rtol=1e-10, atol=0) with the vectorised integrand, and
  points=... where the problem gives them;
- scipy.integrate.quad(g, a, b, epsrel=1e-10, epsabs=0) with the integrand
  written with the math module (its fastest form), points where given, its
  own treatment of infinite intervals, at limit=50 (its default) and at
  limit=10^4 subintervals;
- separately, SciPy's rule for a known factor cos(wx) or sin(wx) (QUADPACK's
  QAWO, and QAWF on an infinite interval, which needs an absolute tolerance:
  it gets 1e-10 times the exact value) on the problems that have that form.

Both run on one thread: the comparison runs in a process with
OMP_NUM_THREADS=1 (the script starts it itself).

Each run is classed by its error against the 34-digit reference:

    correct   success reported, error <= 10 * 1e-10 * |exact| (and, were an
              exact value 0, <= 1e-9 absolute: the floor of an integral of size 1)
    honest    a warning (kavrel's or SciPy's IntegrationWarning), an exception,
              or converged=False: the caller is told
    refused   quad raised before calling f: it does not take this kind of
              problem (an infinite end, or points), a failure of its own kind
    silent    success reported on an error above 10 times the tolerance

Times are the best of several calls (time.perf_counter), a fast call looped
enough to take a few milliseconds; a call longer than a second runs once.

--worst-case times quad at its default tolerance and max_n on integrands that
it could not settle (1/sqrt(x) on [0, 1]: cheap, and multiplied by a costly
expression), with the caller's thread settings: the longest a call of quad with
default arguments took.
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import subprocess
import sys
import time
import warnings

RTOL = 1e-10
CORRECT_FACTOR = 10
SCIPY_LIMITS = (50, 10**4)
TIME_BUDGET = 0.3  # seconds of repeats per timing
SAMPLE = 2e-3  # a fast call is looped to take at least this long


class Run:
    """One integration: value, class, evaluations and time."""

    def __init__(self, status, value=math.nan, neval=0, seconds=math.nan, why=""):
        self.status, self.value, self.neval, self.seconds, self.why = status, value, neval, seconds, why
        self.error = math.nan

    def judge(self, exact):
        """Turn a reported success into correct or silent, given the exact value."""
        self.error = abs(self.value - exact) / abs(exact) if exact else abs(self.value - exact)
        if self.status == "success":
            bound = CORRECT_FACTOR * RTOL * (abs(exact) if exact else 1.0)
            self.status = "correct" if abs(self.value - exact) <= bound else "silent"
        return self


def best_time(call):
    """Best time of one call, looping fast calls; call() must not warn loudly."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        call()
        once = time.perf_counter() - start
        if once > 1.0:
            return once
        loops = max(1, math.ceil(SAMPLE / max(once, 1e-7)))
        best, spent, repeats = once, once, 0
        while repeats < 3 or (spent < TIME_BUDGET and repeats < 50):
            start = time.perf_counter()
            for _ in range(loops):
                call()
            elapsed = time.perf_counter() - start
            best = min(best, elapsed / loops)
            spent += elapsed
            repeats += 1
        return best


class Counted:
    """An integrand that counts its calls, to tell a refusal from a failure."""

    def __init__(self, f):
        self.f, self.calls = f, 0

    def __call__(self, x):
        self.calls += 1
        return self.f(x)


def run_kavrel(problem):
    import kavrel

    options = {"rtol": RTOL, "atol": 0.0, "full_output": True}
    if problem.points:
        options["points"] = problem.points
    f = Counted(problem.f)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        start = time.perf_counter()
        try:
            value, _, info = kavrel.quad(f, problem.a, problem.b, **options)
        except Exception as exc:  # noqa: BLE001 - any exception is a result here
            kind = "refused" if f.calls == 0 else "honest"
            return Run(kind, why=f"{type(exc).__name__}: {exc}".splitlines()[0])
        once = time.perf_counter() - start
    warned = [w for w in caught if issubclass(w.category, kavrel.IntegrationWarning)]
    status = "honest" if warned or not info.converged else "success"
    seconds = once if once > 1.0 else best_time(lambda: kavrel.quad(problem.f, problem.a, problem.b, **options))
    return Run(status, value, info.neval, seconds, str(warned[0].message) if warned else "")


def run_scipy(problem, limit):
    from scipy import integrate

    options = {"epsabs": 0.0, "epsrel": RTOL, "limit": limit, "full_output": 1}
    if problem.points:
        options["points"] = problem.points
    return _scipy_call(lambda: integrate.quad(problem.scalar, problem.a, problem.b, **options))


def run_scipy_weight(problem, limit):
    from scipy import integrate

    w = problem.weight
    options = {"epsabs": 0.0, "epsrel": RTOL, "limit": limit, "full_output": 1, "weight": w.kind,
               "wvar": w.omega}
    if math.isinf(problem.a) or math.isinf(problem.b):
        options["epsabs"] = RTOL * abs(problem.value)  # QAWF takes an absolute tolerance only
    return _scipy_call(lambda: integrate.quad(w.h, problem.a, problem.b, **options))


def _scipy_call(call):
    from scipy.integrate import IntegrationWarning

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value, _, info, *message = call()
        except Exception as exc:  # noqa: BLE001
            return Run("honest", why=f"{type(exc).__name__}: {exc}".splitlines()[0])
    warned = [w for w in caught if issubclass(w.category, IntegrationWarning)]
    # With full_output, a fourth item, the message, means QUADPACK reported a failure.
    status = "honest" if warned or message else "success"
    why = str(message[0]).splitlines()[0] if message else ""
    return Run(status, value, info.get("neval", 0), best_time(call), why)


STATUSES = ("correct", "honest", "refused", "silent")
MARK = {"correct": " ", "honest": "!", "refused": "-", "silent": "X"}


def compare(problems):
    """Run every method on every problem; the runs by method name."""
    import scipy

    methods = [("kavrel.quad", run_kavrel)]
    methods += [(f"scipy limit={_count(limit)}", lambda p, limit=limit: run_scipy(p, limit))
                for limit in SCIPY_LIMITS]
    runs = {name: {} for name, _ in methods}
    weighted = {}
    for p in problems:
        for name, method in methods:
            runs[name][p.name] = method(p).judge(p.value)
        if p.weight is not None:
            weighted[p.name] = run_scipy_weight(p, SCIPY_LIMITS[-1]).judge(p.value)
        if sys.stderr.isatty():
            print(f"  {p.name}", file=sys.stderr, flush=True)
    return runs, weighted, scipy.__version__


def _count(n):
    return f"10^{round(math.log10(n))}" if n >= 1000 and math.log10(n).is_integer() else str(n)


def _fmt_time(seconds):
    if math.isnan(seconds):
        return "-"
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale or unit == "us":
            return f"{seconds / scale:.3g} {unit}"
    raise AssertionError


def _fmt_error(run):
    return "-" if math.isnan(run.error) else f"{run.error:.1e}"


def summary(problems, runs, weighted):
    """Lines of the summary: counts per method and the median time ratios."""
    hard = [p for p in problems if not p.attainable]
    lines = ["", f"{len(problems)} problems at rtol={RTOL:g}, atol=0, on one thread; correct: error <= "
             f"{CORRECT_FACTOR * RTOL:g} relative."]
    if hard:
        lines.append(f"{len(hard)} not attainable in double precision at this tolerance "
                     f"({', '.join(p.name for p in hard)}): there the right answer is a warning.")
    lines.append("")
    header = ["method", *STATUSES, "of which warned on the unattainable"]
    rows = []
    for name, by_problem in runs.items():
        counts = [sum(r.status == s for r in by_problem.values()) for s in STATUSES]
        hard_honest = sum(by_problem[p.name].status == "honest" for p in hard)
        rows.append([name, *map(str, counts), f"{hard_honest} of {len(hard)}"])
    if weighted:
        counts = [sum(r.status == s for r in weighted.values()) for s in STATUSES]
        rows.append([f"scipy weight=cos/sin (QAWO/QAWF) on its {len(weighted)} problems", *map(str, counts), ""])
    table = [header, *rows]
    kavrel_runs = runs["kavrel.quad"]
    ratios = []
    for name, by_problem in runs.items():
        if name == "kavrel.quad":
            continue
        both = [p.name for p in problems
                if kavrel_runs[p.name].status == "correct" and by_problem[p.name].status == "correct"]
        if both:
            ratio = statistics.median(kavrel_runs[n].seconds / by_problem[n].seconds for n in both)
            ratios.append(f"median time ratio kavrel.quad / {name} on the {len(both)} problems both got "
                          f"right: {ratio:.2f}")
    return lines, table, ratios


def per_problem(problems, runs, weighted):
    header = ["problem", "class", "source"]
    for name in runs:
        header += [f"{name} error", "evals", "time"]
    rows = []
    for p in problems:
        row = [p.name + ("" if p.attainable else " (*)"), p.kind, p.source]
        for by_problem in runs.values():
            r = by_problem[p.name]
            row += [_fmt_error(r) + MARK[r.status] if r.status != "refused" else "refused",
                    f"{r.neval:,}" if r.neval else "-", _fmt_time(r.seconds)]
        rows.append(row)
    weight_rows = []
    for p in problems:
        if p.name in weighted:
            r, k = weighted[p.name], runs["kavrel.quad"][p.name]
            weight_rows.append([p.name, f"{p.weight.kind}({p.weight.label} x)",
                                _fmt_error(r) + MARK[r.status], f"{r.neval:,}", _fmt_time(r.seconds),
                                _fmt_error(k) + MARK[k.status] if k.status != "refused" else "refused",
                                _fmt_time(k.seconds)])
    weight_header = ["problem", "factor", "QAWO/QAWF error", "evals", "time", "kavrel.quad error", "time"]
    return [header, *rows], [weight_header, *weight_rows]


WEIGHT_NOTE = ("Where the oscillation is a known factor cos(wx) or sin(wx), SciPy's special rule "
               "(weight='cos' or 'sin': QUADPACK's QAWO, QAWF) integrates the rest against it with "
               "modified moments, and is far faster than any rule that must resolve every period. "
               "kavrel.quad's ground is oscillation that is not such a factor, as in cos(1e5 x^2) "
               "or cos(1024 sin x).")
LEGEND = ("error: relative to the exact value; mark: ! the method warned or failed openly, "
          "X success reported on a wrong value, refused: quad does not take this problem yet; "
          "(*): not attainable at rtol=1e-10 in double precision (see quad_battery.py).")


def print_report(lines, counts, ratios, table, weight_table, markdown):
    """The summary, the ratios and the tables, as plain columns or as Markdown."""
    print_table = _print_markdown_table if markdown else _print_columns
    print("\n".join(lines))
    print_table(counts, 1)
    print()
    print("\n".join(f"- {line}" if markdown else line for line in ratios))
    print()
    print_table(table, 3)
    print()
    print(LEGEND)
    if len(weight_table) > 1:
        print()
        print(WEIGHT_NOTE)
        print()
        print_table(weight_table, 2)


def _print_columns(table, left):
    """Print a table with its first `left` columns aligned left, the others right."""
    widths = [max(len(str(row[i])) for row in table) for i in range(len(table[0]))]
    for row in table:
        print("  ".join(str(cell).ljust(w) if i < left else str(cell).rjust(w)
                        for i, (cell, w) in enumerate(zip(row, widths))).rstrip())


def _print_markdown_table(table, left):
    print("| " + " | ".join(table[0]) + " |")
    print("|" + "|".join("---" if i < left else "---:" for i in range(len(table[0]))) + "|")
    for row in table[1:]:
        print("| " + " | ".join(str(cell).strip().replace("|", "\\|") for cell in row) + " |")


def comparison(args):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import quad_battery

    import kavrel

    problems = quad_battery.by_name(args.problems) if args.problems else quad_battery.PROBLEMS
    runs, weighted, scipy_version = compare(problems)
    lines, counts, ratios = summary(problems, runs, weighted)
    table, weight_table = per_problem(problems, runs, weighted)
    lines[0] = (f"kavrel.quad {kavrel.__version__} against scipy.integrate.quad {scipy_version}, "
                f"{os.cpu_count()} CPUs, OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS')}.")
    print_report(lines, counts, ratios, table, weight_table, args.markdown)


def costly(x):
    """Several transcendental functions, and singular at 0."""
    import numpy as np

    return (np.exp(-x) * np.sin(3 * x) + np.log1p(x) * np.cos(x) + np.cosh(x) + np.arctan(x) * np.tanh(x)) / np.sqrt(x)


def worst_case():
    import numpy as np

    import kavrel
    from bench_rules import best_time as best

    max_n = getattr(kavrel._quad, "DEFAULT_MAX_N", None)
    print(f"\nWorst case: quad at its defaults (max_n = {max_n:,}), one run each" if max_n else
          "\nWorst case: quad at its defaults, one run each")
    print(f"{'integrand':<34} {'f alone':>12} {'time':>9} {'evaluations':>13} {'per evaluation':>15} converged")
    x = np.linspace(1e-3, 1.0, 1 << 20)
    for name, f in [("1 / sqrt(x) on [0, 1]", lambda x: 1 / np.sqrt(x)), ("costly(x) / sqrt(x) on [0, 1]", costly)]:
        cost = best(lambda: f(x)) / x.size
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kavrel.IntegrationWarning)
            start = time.perf_counter()
            _, _, info = kavrel.quad(f, 0.0, 1.0, full_output=True)
            elapsed = time.perf_counter() - start
        print(f"{name:<34} {cost * 1e9:>7.1f} ns/pt {elapsed:>7.3f} s {info.neval:>13,} "
              f"{elapsed / info.neval * 1e9:>12.1f} ns {info.converged}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--markdown", action="store_true", help="print the summary and the table as Markdown")
    parser.add_argument("--problems", nargs="+", metavar="NAME", help="only these problems of the battery")
    parser.add_argument("--worst-case", action="store_true",
                        help="also time quad's longest calls at its defaults, on the caller's threads")
    args = parser.parse_args()
    if os.environ.get("OMP_NUM_THREADS") == "1":
        comparison(args)
    else:  # the comparison on one thread, in a process of its own
        child = [a for a in sys.argv[1:] if a != "--worst-case"]
        env = {**os.environ, "OMP_NUM_THREADS": "1"}
        code = subprocess.run([sys.executable, os.path.abspath(__file__), *child], env=env).returncode
        if code:
            sys.exit(code)
    if args.worst_case:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        worst_case()


if __name__ == "__main__":
    main()
