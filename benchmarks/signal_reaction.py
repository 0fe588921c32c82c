"""How fast Ctrl-C stops a long call: signal to KeyboardInterrupt, and to exit.

    python benchmarks/signal_reaction.py [--repeats 3]

For each order a child interpreter starts roots_legendre(n) (and a slice, alone
and beside a thread that keeps the interpreter lock busy, and a streamed
integrate), gets SIGINT half-way through the expected time (at most 1.5 s in),
and reports when the call raised; the parent also times the child's exit.
Prints the best and worst of the repeats. Asserts nothing.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import subprocess
import sys
import time

CHILD = r"""
import json, sys, threading, time
import numpy as np
import kavrel
n, what = int(sys.argv[1]), sys.argv[2]
kavrel.roots_legendre(1000)
print("ready", flush=True)
try:
    if what == "rule":
        kavrel.roots_legendre(n)
    elif what.startswith("slice"):
        if what == "slice, busy thread":
            def spin():
                while True:
                    sum(range(1000))
            threading.Thread(target=spin, daemon=True).start()
        kavrel.rule_slice(10**15, 10**14, 10**14 + n)
    else:
        kavrel.integrate(np.cos, -1.0, 1.0, n)
    print(json.dumps({"stopped": None}))
except KeyboardInterrupt:
    print(json.dumps({"stopped": time.time()}), flush=True)
"""


def once(n: int, what: str, delay: float) -> tuple[float, float]:
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(n), what], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    assert child.stdout is not None
    child.stdout.readline()
    time.sleep(delay)
    sent = time.time()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate()
    exited = time.time()
    stopped = json.loads(out.splitlines()[-1])["stopped"]
    if stopped is None:
        raise SystemExit(f"n={n}: the call finished before the signal; raise n or lower the delay")
    return stopped - sent, exited - sent


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    print(f"{'call':<34} {'signal to KeyboardInterrupt':>28} {'signal to exit':>18}")
    for what, n, delay in [("rule", 10**8, 0.5), ("rule", 6 * 10**8, 1.5), ("rule", 10**9, 1.5),
                           ("slice", 6 * 10**8, 1.5), ("slice, busy thread", 6 * 10**8, 1.5),
                           ("integrate", 10**10, 1.5)]:
        raised, exited = zip(*(once(n, what, delay) for _ in range(args.repeats)))
        label = {"rule": f"roots_legendre({n:.0e})", "integrate": f"integrate(np.cos, -1, 1, {n:.0e})"}.get(
            what, f"rule_slice of {n:.0e}" + (", busy thread" if "busy" in what else ""))
        print(f"{label:<34} {1e3 * min(raised):>10.1f} .. {1e3 * max(raised):>6.1f} ms "
              f"{1e3 * min(exited):>8.1f} .. {1e3 * max(exited):>5.1f} ms")


if __name__ == "__main__":
    main()
