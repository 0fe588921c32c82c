"""Figures of speed and accuracy for the README and the documentation.

    python benchmarks/figures.py [--core build/cpp/bench_core] [--out docs/_static]

Draws speed.png, the time of a whole rule against its order for Kavrel, SciPy,
NumPy and this machine's floor, and accuracy.png, the worst error in ulps of
Kavrel's angles and weights, and of SciPy's and NumPy's weights, against the
order. Each figure states the machine and the date. Takes a few minutes.
"""

from __future__ import annotations

import argparse
import datetime
import os
import random
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import scipy  # noqa: E402
import scipy.special  # noqa: E402

import _kavrel  # noqa: E402
import kavrel  # noqa: E402
from bench_rules import Peer, best_time, core_benchmark  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from gl_reference import reference_double, ulps  # noqa: E402

ORDERS = [int(m * 10**e) for e in range(1, 9) for m in (1, 2, 5) if m * 10**e <= 10**8]
PEER_BUDGET = 10.0  # seconds for one call of a peer; slower orders are extrapolated
COLOURS = {"kavrel": "#1f5fa8", "scipy": "#d1495b", "numpy": "#edae49", "floor": "#555555"}


def machine_line() -> str:
    """The processor, the threads and the date, for the foot of a figure."""
    model = "unknown processor"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.partition(":")[2].strip()
                break
    threads = int(os.environ.get("OMP_NUM_THREADS", os.cpu_count()))
    return (f"{model}, {os.cpu_count()} CPUs, {threads} thread{'s' if threads > 1 else ''}; "
            f"Kavrel {kavrel.__version__}, "
            f"SciPy {scipy.__version__}, NumPy {np.__version__}; {datetime.date.today():%d %B %Y}")


def finish(fig, ax, path: Path) -> None:
    ax.grid(True, which="major", color="#dddddd", linewidth=0.8)
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)
    fig.get_layout_engine().set(rect=(0, 0.035, 1, 0.965))  # room for the machine line
    fig.text(0.99, 0.008, machine_line(), ha="right", va="bottom", fontsize=7, color="#666666")
    fig.savefig(path, dpi=150)
    plt.close(fig)
    print(f"wrote {path}")


# ---------------------------------------------------------------------------
# speed


def speed_figure(core: str, path: Path) -> None:
    # A budget that takes several calls even at 10^8, whose first touch of
    # fresh memory can be slow on a virtual machine.
    kavrel_times = {n: best_time(lambda n=n: kavrel.roots_legendre(n), budget=4.0, max_repeats=2000)
                    for n in ORDERS}
    # The floor and the computation alone are costs per node, measured into
    # memory already touched, where the loop is long enough for the threads'
    # start and the caches not to matter.  The first kernel listed is the
    # instruction set in use; the package's rules take its symmetric form, whose
    # floor is one sine and one cosine per mirror pair.
    warm = [core_benchmark(core, n, rounds)[0] for n, rounds in ((10**5, 100), (10**6, 20))]
    floor_per_node = min(w["floor_sym (sin + cos)"] for w in warm) * 1e-9
    kernel = next(name for name in warm[0] if name.startswith("kernel")) + " symmetric"
    kernel_per_node = min(w[kernel] for w in warm) * 1e-9
    peers = [Peer("scipy", scipy.special.roots_legendre, 2),
             Peer("numpy", np.polynomial.legendre.leggauss, 3)]
    for peer in peers:
        for n in ORDERS:
            if peer.time(n, limit=PEER_BUDGET) is None:
                break

    fig, ax = plt.subplots(figsize=(7.5, 6.4), layout="constrained")
    ax.set(xscale="log", yscale="log", xlabel="order n (nodes of the rule)",
           ylabel="time for the whole rule (s)",
           title="Time for a Gauss–Legendre rule of order n")
    top = 10**6
    for seconds, name in ((1e-3, "1 ms"), (1, "1 s"), (60, "1 min"), (3600, "1 hour"),
                          (86400, "1 day")):
        ax.axhline(seconds, color="#bbbbbb", linewidth=0.8, zorder=1)
        ax.text(ORDERS[-1] * 1.5, seconds, name, fontsize=8, color="#888888", va="center")
    ax.plot(ORDERS, [floor_per_node * n for n in ORDERS], ":", color=COLOURS["floor"],
            linewidth=1.8, label=f"floor: a sine and a cosine per pair of nodes, "
                                 f"{floor_per_node * 1e9:.1f} ns a node")
    ax.plot(ORDERS, [kernel_per_node * n for n in ORDERS], "-", color=COLOURS["kavrel"],
            linewidth=1, alpha=0.6, label=f"Kavrel's computation alone, "
                                          f"{kernel_per_node * 1e9:.1f} ns a node")
    ax.plot(list(kavrel_times), list(kavrel_times.values()), "o-", color=COLOURS["kavrel"],
            linewidth=2, markersize=4,
            label="Kavrel, kavrel.roots_legendre (with the allocation of the arrays)")
    labels = {"scipy": "SciPy, scipy.special.roots_legendre",
              "numpy": "NumPy, numpy.polynomial.legendre.leggauss"}
    for peer in peers:
        measured = dict(peer.seen)
        ax.plot(list(measured), list(measured.values()), "s-", color=COLOURS[peer.name],
                linewidth=1.6, markersize=4, label=labels[peer.name])
        last = max(measured)
        beyond = [last] + [n for n in ORDERS if n > last]
        ax.plot(beyond, [measured[last]] + [peer.predicted(n) for n in beyond[1:]], "--",
                color=COLOURS[peer.name], linewidth=1.4)
    ax.plot([], [], "--", color="#888888", label="extrapolated as n² (SciPy) and n³ (NumPy)")
    ax.set_ylim(min(kavrel_times.values()) / 3, top)
    ax.set_xlim(ORDERS[0] / 1.5, ORDERS[-1] * 1.5)
    # Below the axes, where it hides none of the lines.
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.12), fontsize=8.5, frameon=False)
    finish(fig, ax, path)
    for n in (10, 100, 1000, 10**4, 10**6, 10**8):
        print(f"  n = {n:>11,}: kavrel {kavrel_times[n]:.3g} s, floor {floor_per_node * n:.3g} s, "
              + ", ".join(f"{p.name} {dict(p.seen).get(n, p.predicted(n)):.3g} s"
                          + ("" if n in dict(p.seen) else " (extrapolated)") for p in peers))


# ---------------------------------------------------------------------------
# accuracy


def sampled_nodes(n: int, count: int, rng: random.Random) -> list[int]:
    """Indices k of the lower half, centre included: all of them for small n,
    otherwise both ends, log-spaced ones between, and a few at random."""
    last = (n + 1) // 2
    if last <= count:
        return list(range(1, last + 1))
    ks = {1, 2, last - 1, last}
    ks |= {int(k) for k in np.geomspace(1, last, count // 2)}
    ks |= {rng.randrange(1, last + 1) for _ in range(count // 2)}
    return sorted(ks)


def worst_ulps(n: int, ks: list[int], angles, weights) -> tuple[int, int]:
    """Worst distance of the given angles and weights (None: not compared)."""
    worst_theta = worst_weight = 0
    for k, theta, weight in zip(ks, angles, weights):
        exact_theta, exact_weight = reference_double(n, k)
        if theta is not None:
            worst_theta = max(worst_theta, ulps(theta, exact_theta))
        worst_weight = max(worst_weight, ulps(weight, exact_weight))
    return worst_theta, worst_weight


def accuracy_figure(path: Path) -> None:
    rng = random.Random(2026)
    small = list(range(1, 11)) + list(range(12, 20, 2)) + list(range(20, 101, 10)) + [105, 110]
    plan = ([(n, 60) for n in small]
            + [(n, 30) for n in (150, 200, 300, 500, 700, 1000, 2000, 5000, 10**4)]
            + [(10**5, 10), (10**6, 3)]
            + [(10**e, 12) for e in range(7, 19)])
    ours, peer_weights = {}, {"scipy": {}, "numpy": {}}
    rules = {"scipy": (scipy.special.roots_legendre, 10**4),
             "numpy": (np.polynomial.legendre.leggauss, 2000)}
    for n, count in plan:
        ks = sampled_nodes(n, count, rng)
        pairs = [_kavrel.GLPair(n, k) for k in ks]
        ours[n] = worst_ulps(n, ks, [p.theta for p in pairs], [p.weight for p in pairs])
        for name, (function, reach) in rules.items():
            if n <= reach:
                _, w = function(n)
                peer_weights[name][n] = worst_ulps(n, ks, [None] * len(ks),
                                                   [float(w[n - k]) for k in ks])[1]
        if n > 110:
            print(f"  n = {n:.0e}: kavrel {ours[n]}, "
                  + ", ".join(f"{name} {w[n]}" for name, w in peer_weights.items() if n in w))

    fig, ax = plt.subplots(figsize=(7.5, 5.0), layout="constrained")
    ax.set_xscale("log")
    ax.set_yscale("symlog", linthresh=1, linscale=0.6)
    ax.set(xlabel="order n", ylabel="worst error (units in the last place)",
           title="Worst error of the nodes and weights of order n")
    orders = list(ours)
    ax.plot(orders, [t for t, _ in ours.values()], "o-", color=COLOURS["kavrel"], markersize=3,
            linewidth=1.4, label="Kavrel, angles θ")
    ax.plot(orders, [w for _, w in ours.values()], "^-", color="#5fa8d3", markersize=3,
            linewidth=1.4, label="Kavrel, weights")
    labels = {"scipy": "SciPy weights", "numpy": "NumPy weights"}
    for name, errors in peer_weights.items():
        ax.plot(list(errors), list(errors.values()), "s-", color=COLOURS[name], markersize=3,
                linewidth=1.2, label=labels[name])
    ax.axvspan(0.8, 100.5, color="#eeeeee", zorder=0)
    ax.text(9, 3e10, "stored\ntables", ha="center", va="top", fontsize=8, color="#666666")
    ax.set_xlim(0.8, 2e18)
    ax.set_ylim(-0.3, 1e11)
    ax.legend(loc="upper right", fontsize=8.5, frameon=True, framealpha=0.95, edgecolor="none")
    finish(fig, ax, path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--core", default="build/cpp/bench_core",
                        help="the C++ benchmark that measures the floor (make cpp-build)")
    parser.add_argument("--out", default="docs/_static", type=Path)
    parser.add_argument("--only", choices=("speed", "accuracy"))
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    if args.only != "accuracy":
        speed_figure(args.core, args.out / "speed.png")
    if args.only != "speed":
        accuracy_figure(args.out / "accuracy.png")


if __name__ == "__main__":
    main()
