"""The module inside long-running processes: fork, leaks, memory exhaustion.

Each check runs in a child interpreter of its own, so that a hang, a crash or a
lowered memory limit cannot take the test run with it; the child reports as JSON.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

linux_proc = pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs Linux /proc")


def run_child(code, *args, threads=2, timeout=120):
    """Runs code in a fresh interpreter with OMP_NUM_THREADS=threads; returns its JSON."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_DYNAMIC="false",
               OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                         env=env, capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, f"child exited with {out.returncode}:\n{out.stderr}"
    return json.loads(out.stdout.splitlines()[-1])


# ---------------------------------------------------------------------------
# fork() after a parallel region.
#
# GNU OpenMP keeps its worker threads in a pool; a forked child inherits the pool
# but not the threads, and a parallel region in the child would wait for them for
# ever.  The child here must finish its rules, bit for bit those of the parent,
# within the deadline.  Python warns (DeprecationWarning) that the parent is
# multi-threaded when it forks: the warning is recorded, and asserted, because it
# shows that the pool's threads really existed at the fork.

FORK = r"""
import hashlib, json, os, sys, time, warnings
import _kavrel

def digest():
    x, w = _kavrel.roots_legendre(100_000)
    bx, bw = _kavrel.roots_legendre_brute(301)
    p = _kavrel.GLPair(10**6, 7)
    return hashlib.sha256(b"".join(a.tobytes() for a in (x, w, bx, bw))
                          + repr((p.theta, p.weight)).encode()).hexdigest()

first = sys.argv[1]
if first == "roots_legendre":
    _kavrel.roots_legendre(100_000)
else:
    _kavrel.roots_legendre_brute(301)
parent = digest()
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    pid = os.fork()
if pid == 0:
    try:
        code = 0 if digest() == parent and digest() == parent else 3
    except BaseException:
        code = 4
    os._exit(code)
deadline = time.monotonic() + float(sys.argv[2])
while True:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        result = os.waitstatus_to_exitcode(status)
        break
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        result = "hung"
        break
    time.sleep(0.01)
warned = [str(w.message) for w in caught if issubclass(w.category, DeprecationWarning)]
print(json.dumps({"child": result, "warned": warned}))
"""


@linux_proc
@pytest.mark.parametrize("first", ["roots_legendre", "roots_legendre_brute"])
def test_forked_child_computes_rules_after_a_parallel_region(first):
    report = run_child(FORK, first, 20)
    assert any("multi-threaded" in message and "fork()" in message for message in report["warned"])
    assert report["child"] == 0


POOL = r"""
import hashlib, json, multiprocessing, warnings
import _kavrel

def digest(n):
    x, w = _kavrel.roots_legendre(n)
    return hashlib.sha256(x.tobytes() + w.tobytes()).hexdigest()

if __name__ == "__main__":
    orders = [100_000, 100_001, 4097]
    here = [digest(n) for n in orders]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # the fork warning, as above
        with multiprocessing.get_context("fork").Pool(2) as pool:
            there = pool.map_async(digest, orders * 2).get(timeout=20)
    print(json.dumps({"same": there == here * 2}))
"""


@linux_proc
def test_fork_pool_after_a_parallel_region():
    # What a user meets: a fork-based multiprocessing pool started after a rule.
    assert run_child(POOL) == {"same": True}
