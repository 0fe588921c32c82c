import json
import os
import subprocess
import sys

import pytest

# Worst distance in ulps seen per group of accuracy checks:
# group -> {"theta": (ulps, n, k), "weight": (ulps, n, k)}
_WORST_ULPS = {}


def pytest_collection_modifyitems(config, items):
    if os.environ.get("KAVREL_SLOW") == "1":
        return
    skip = pytest.mark.skip(reason="long accuracy campaign; set KAVREL_SLOW=1 to run it")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


@pytest.fixture
def ulp_log():
    """record(group, n, k, theta_ulps, weight_ulps) keeps the worst case of each group."""

    def record(group, n, k, theta_ulps, weight_ulps):
        worst = _WORST_ULPS.setdefault(group, {"theta": (-1, 0, 0), "weight": (-1, 0, 0)})
        if theta_ulps > worst["theta"][0]:
            worst["theta"] = (theta_ulps, n, k)
        if weight_ulps > worst["weight"][0]:
            worst["weight"] = (weight_ulps, n, k)

    return record


def pytest_terminal_summary(terminalreporter):
    if not _WORST_ULPS:
        return
    terminalreporter.section("worst distance from the correctly rounded value, in ulps")
    for group, worst in _WORST_ULPS.items():
        (tu, tn, tk), (wu, wn, wk) = worst["theta"], worst["weight"]
        terminalreporter.write_line(
            f"{group:<40} theta {tu} (n={tn}, k={tk})   weight {wu} (n={wn}, k={wk})"
        )


# Computes each requested rule in a fresh interpreter and prints a digest of the
# bytes of x and of w per order, plus the number of threads the process ended
# with (so the caller can tell that the thread count really took effect).
_DIGEST_CHILD = r"""
import hashlib, json, sys
import _kavrel
function = getattr(_kavrel, sys.argv[1])
digests = {}
for n in json.loads(sys.argv[2]):
    x, w = function(n)
    digests[n] = [hashlib.sha256(x.tobytes()).hexdigest(), hashlib.sha256(w.tobytes()).hexdigest()]
with open("/proc/self/status") as status:
    threads = next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
print(json.dumps({"digests": digests, "threads": threads}))
"""


@pytest.fixture(scope="session")
def digests_under_threads():
    """run(function_name, orders, threads) -> ({n: [sha256(x), sha256(w)]}, os_threads).

    Each call is one child process with OMP_NUM_THREADS=threads.  Children run one
    after the other, never side by side.
    """

    def run(function_name, orders, threads):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1",
                   OMP_DYNAMIC="false")
        out = subprocess.run([sys.executable, "-c", _DIGEST_CHILD, function_name, json.dumps(orders)],
                             env=env, capture_output=True, text=True, timeout=300)
        assert out.returncode == 0, out.stderr
        result = json.loads(out.stdout)
        return {int(n): d for n, d in result["digests"].items()}, result["threads"]

    return run
