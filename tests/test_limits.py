"""Limits a container sets: the memory and the pids limit of a cgroup.

Each check runs a child interpreter in a cgroup made for it below the test's
own, with a limit set, and removes the cgroup afterwards.  Either a cgroup v1
hierarchy of the controller or cgroup v2 serves.  The tests skip where no
cgroup can be made, or where the controller is not passed on to a child (v2
passes on only what the parent's cgroup.subtree_control lists).
"""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time
import uuid
from typing import NamedTuple

import pytest

pytestmark = pytest.mark.skipif(not os.path.exists("/proc/self/cgroup"), reason="needs Linux cgroups")

GIB = 2**30
MIB = 2**20


class Cgroup(NamedTuple):
    directory: str
    mount_point: str  # of its hierarchy
    is_v2: bool


def own_cgroup(controller):
    """This process's Cgroup in the hierarchy that holds the controller, or
    None where it cannot be found."""
    try:
        with open("/proc/self/cgroup") as f:
            lines = [line.split(":", 2) for line in f.read().splitlines()]
        with open("/proc/self/mountinfo") as f:
            mounts = [line.split() for line in f]
    except OSError:
        return None
    v1 = [path for _, controllers, path in lines if controller in controllers.split(",")]
    v2 = [path for number, controllers, path in lines if number == "0" and not controllers]
    path, is_v2 = (v1[0], False) if v1 else (v2[0], True) if v2 else (None, None)
    if path is None:
        return None
    for fields in mounts:
        fs_type, options = fields[fields.index("-") + 1], fields[-1]
        if is_v2 and fs_type != "cgroup2" or not is_v2 and (
                fs_type != "cgroup" or controller not in options.split(",")):
            continue
        root, mount_point = fields[3], fields[4]
        if root == "/":
            return Cgroup(mount_point + path.rstrip("/"), mount_point, is_v2)
        if path == root or path.startswith(root + "/"):
            return Cgroup(mount_point + path[len(root):], mount_point, is_v2)
    return None


def write(directory, name, value):
    with open(os.path.join(directory, name), "w") as f:
        f.write(str(value))


@contextlib.contextmanager
def cgroup(controller, limit):
    """A new Cgroup below this process's, with the controller's limit set.
    Skips the test where that cannot be done."""
    parent = own_cgroup(controller)
    if parent is None:
        pytest.skip(f"no cgroup hierarchy holds the {controller} controller")
    if parent.is_v2:
        try:
            with open(os.path.join(parent.directory, "cgroup.subtree_control")) as f:
                passed_on = f.read().split()
        except OSError:
            passed_on = []
        if controller not in passed_on:
            pytest.skip(f"this cgroup does not pass the {controller} controller on to children")
    directory = os.path.join(parent.directory, f"kavrel-test-{uuid.uuid4().hex[:12]}")
    try:
        os.mkdir(directory)
    except OSError as e:
        pytest.skip(f"cannot create a cgroup: {e}")
    try:
        if controller == "memory":
            write(directory, "memory.max" if parent.is_v2 else "memory.limit_in_bytes", limit)
            # Swap would let the process past the limit: none for these tests.
            if swap_total():
                try:
                    write(directory, "memory.swap.max" if parent.is_v2 else "memory.memsw.limit_in_bytes",
                          0 if parent.is_v2 else limit)
                except OSError:
                    pytest.skip("the system has swap, and the cgroup's swap cannot be limited")
        else:
            write(directory, "pids.max", limit)
        yield parent._replace(directory=directory)
    finally:
        for _ in range(100):  # the last task may take a moment to leave
            try:
                os.rmdir(directory)
                break
            except OSError:
                time.sleep(0.01)


def swap_total():
    with open("/proc/meminfo") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("SwapTotal:"))


# The shell joins the cgroup, then becomes the program.
JOIN = 'echo $$ > "$0/cgroup.procs" && exec "$@"'
# As a container sees its cgroup: in a mount namespace of its own, the
# hierarchy's mount point shows the cgroup alone, as its root.
JOIN_AS_CONTAINER = ('group=$0 mount_point=$1; shift; scratch=$(mktemp -d) && mount --bind "$group" "$scratch" '
                     '&& umount -l "$mount_point" && mount --move "$scratch" "$mount_point" && rmdir "$scratch" '
                     '&& echo $$ > "$mount_point/cgroup.procs" && exec "$@"')


def run_in(group, args, threads=2, as_container=False, timeout=120):
    """Runs args in the cgroup (None: in this process's), with OMP_NUM_THREADS=threads."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_DYNAMIC="false", OPENBLAS_NUM_THREADS="1")
    if group is None:
        command = []
    elif as_container:
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", JOIN_AS_CONTAINER,
                   group.directory, group.mount_point]
    else:
        command = ["sh", "-c", JOIN, group.directory]
    return subprocess.run([*command, *map(str, args)], env=env, capture_output=True, text=True, timeout=timeout)


def reported(out):
    assert out.returncode == 0, f"child exited with {out.returncode}:\n{out.stderr}"
    return json.loads(out.stdout.splitlines()[-1])


# ---------------------------------------------------------------------------
# Memory.  Linux grants a large allocation at once and kills the process when
# its pages are first written past the cgroup's limit; a request that cannot
# fit must raise MemoryError instead, before anything is written.

COMMON = r"""
import hashlib, json, sys
import numpy as np
import _kavrel
import kavrel
from kavrel import _native

def digest(*arrays):
    return hashlib.sha256(b"".join(a.tobytes() for a in arrays)).hexdigest()

def small_rules():
    return [digest(*_kavrel.roots_legendre(1001)), digest(*_kavrel.roots_legendre(100_000)),
            digest(*_native.rule(100_000, "symmetric", 0.0, 3.0)),
            digest(*_kavrel.roots_legendre_brute(301))]
"""

TOO_LARGE = COMMON + r"""
before = small_rules()
n = 2 * 10**8  # 3.2 GB of nodes and weights, 6.4 GB for the reference solver
calls = {
    "roots_legendre": lambda: _kavrel.roots_legendre(n),
    "roots_legendre_brute": lambda: _kavrel.roots_legendre_brute(n),
    "rule": lambda: _native.rule(n, "reflected", -1.0, 1.0),
    "kavrel.gauss_legendre": lambda: kavrel.gauss_legendre(n, 0.0, 1.0),
    "rule_slice": lambda: _native.rule_slice(10**9, 10**8, 10**8 + n, "angles", -1.0, 1.0),
}
outcomes = {}
for name, call in calls.items():
    try:
        call()
        outcomes[name] = "returned"
    except MemoryError:
        outcomes[name] = "MemoryError"
fits = 2 * 10**7  # 320 MB
x, w = _kavrel.roots_legendre(fits)
spot_checks = [bool(x[i] == _kavrel.GLPair(fits, fits - i).x()) for i in (0, 2_345_678, fits - 1)]
del x, w
print(json.dumps({"outcomes": outcomes, "spot_checks": spot_checks, "before": before, "after": small_rules()}))
"""


def test_rules_beyond_the_cgroup_limit_raise_memory_error():
    with cgroup("memory", 2 * GIB) as group:
        report = reported(run_in(group, [sys.executable, "-c", TOO_LARGE]))
    assert report["outcomes"] == dict.fromkeys(
        ["roots_legendre", "roots_legendre_brute", "rule", "kavrel.gauss_legendre", "rule_slice"], "MemoryError")
    # what fits is still computed, and nothing has changed for later calls
    assert report["spot_checks"] == [True] * 3
    assert report["before"] == report["after"]


# Kavrel's own allocations that grow with the input, beyond the rule: integrate's
# accumulator, about 1 KB per row of the integrand's values (a free
# np.broadcast_to asks for it by the million), and barycentric_weights, which
# takes 8 bytes a node and the rule a slice at a time.
OWN_ALLOCATIONS = COMMON + r"""
rows = 2 * 10**6
calls = {
    "integrate, rows of a broadcast": lambda: kavrel.integrate(
        lambda x: np.broadcast_to(x, (rows, len(x))), -1.0, 1.0, 16),
    "barycentric_weights(2 * 10**8)": lambda: kavrel.barycentric_weights(2 * 10**8),
}
outcomes = {}
for name, call in calls.items():
    try:
        call()
        outcomes[name] = "returned"
    except MemoryError as e:
        outcomes[name] = str(e)
v = kavrel.barycentric_weights(4 * 10**7)  # 320 MB; the whole rule and its temporaries would be 1.3 GB
print(json.dumps({"outcomes": outcomes, "weights": [float(v[i]) for i in (0, 1, 2 * 10**7, -1)]}))
"""


def test_allocations_of_kavrel_beyond_the_rule_raise_memory_error():
    with cgroup("memory", GIB) as group:
        report = reported(run_in(group, [sys.executable, "-c", OWN_ALLOCATIONS]))
    outcomes = report["outcomes"]
    assert outcomes["integrate, rows of a broadcast"].startswith("an accumulator of 2000000 rows needs 2.2 GB; ")
    assert outcomes["barycentric_weights(2 * 10**8)"].startswith("an array of 200000000 barycentric weights needs 1.6 GB; ")
    for message in outcomes.values():
        available = message.split("; ")[1]
        assert available.endswith(" are available") and available.split()[1] in ("kB", "MB", "GB")
    import kavrel

    half = kavrel.barycentric_weights(4 * 10**7)
    assert report["weights"] == [float(half[i]) for i in (0, 1, 2 * 10**7, -1)]


CONTAINER_VIEW = r"""
import json, sys
import _kavrel

with open("/proc/self/mountinfo") as f:
    roots = [fields[3] for fields in map(str.split, f) if fields[4] == sys.argv[1]]
try:
    _kavrel.roots_legendre(2 * 10**8)
    outcome = "returned"
except MemoryError:
    outcome = "MemoryError"
print(json.dumps({"roots": roots, "outcome": outcome}))
"""


def test_the_limit_is_found_as_a_container_sees_its_cgroup():
    # The hierarchy is mounted from the container's cgroup down: the mount's
    # root is the cgroup's path, and the cgroup's files are at the mount point.
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "true"], capture_output=True).returncode:
        pytest.skip("cannot make a mount namespace")
    with cgroup("memory", 2 * GIB) as group:
        report = reported(run_in(group, [sys.executable, "-c", CONTAINER_VIEW, group.mount_point],
                                 as_container=True))
    [root] = report["roots"]
    assert root.endswith("/" + os.path.basename(group.directory))
    assert report["outcome"] == "MemoryError"


PAGE_CACHE = COMMON + r"""
usage_file, scratch = sys.argv[1:]
with open(scratch, "wb") as f:
    for _ in range(400):
        f.write(bytes(2**20))
with open(usage_file) as f:
    usage = int(f.read())
x, w = _kavrel.roots_legendre(12_500_000)  # 200 MB
print(json.dumps({"usage": usage, "rule": len(x)}))
"""


def test_page_cache_counts_as_free(tmp_path):
    # Written files stay in the page cache and are charged to the cgroup; the
    # kernel reclaims them before the limit bites, so they leave room for rules.
    with cgroup("memory", 512 * MIB) as group:
        usage_file = os.path.join(group.directory, "memory.current" if group.is_v2 else "memory.usage_in_bytes")
        report = reported(run_in(group, [sys.executable, "-c", PAGE_CACHE, usage_file, tmp_path / "scratch"]))
    assert report["usage"] > 512 * MIB - 200 * 10**6  # without the cache, the rule would not fit
    assert report["rule"] == 12_500_000


def test_command_line_streams_a_rule_larger_than_the_cgroup_limit(tmp_path):
    # 3*10^7 nodes are 480 MB as whole arrays; written chunk by chunk they fit.
    with cgroup("memory", 256 * MIB) as group:
        out = run_in(group, [sys.executable, "-m", "kavrel", 3 * 10**7, "--format", "npy",
                             "-o", tmp_path / "rule.npy"])
    assert (out.returncode, out.stdout, out.stderr) == (0, "", "")
    assert os.path.getsize(tmp_path / "rule.npy") == 128 + 16 * 3 * 10**7


def test_command_line_reports_a_reference_rule_beyond_the_cgroup_limit(tmp_path):
    # The reference solver needs its whole rule in memory.
    with cgroup("memory", 256 * MIB) as group:
        out = run_in(group, [sys.executable, "-m", "kavrel", 10**8, "--reference",
                             "-o", tmp_path / "rule.txt"])
    assert (out.returncode, out.stdout, out.stderr) == (
        1, "", "kavrel: error: not enough memory for a rule of order 100000000\n")
    assert os.listdir(tmp_path) == []


# ---------------------------------------------------------------------------
# Threads.  GNU OpenMP ends the process ("Thread creation failed", status 1)
# when a parallel region cannot start its threads; under a pids limit the core
# must use the threads it can start, with the same bits.  Each calling thread
# has a pool of threads of its own.

THREADS = COMMON + r"""
import threading

def threads():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))

def parallel_regions():
    x, w = _kavrel.roots_legendre(10**6)
    sx, sw = _native.rule(10**6, "symmetric", -1.0, 1.0)
    sums = _native.ExactSums(1)
    sums.add(sw, np.cos(sx)[None, :])
    return [digest(x, w), digest(sx, sw), digest(sums.values()), digest(*_kavrel.roots_legendre_brute(3000))]

report = {"main": parallel_regions(), "threads": [threads()]}
other = {}
thread = threading.Thread(target=lambda: other.update(digests=parallel_regions(), threads=threads()))
try:
    thread.start()
    thread.join()
    report["other thread"] = other["digests"]
    report["threads"].append(other["threads"])
except RuntimeError:  # the limit leaves no room for the thread itself
    report["other thread"] = None
report["main again"] = parallel_regions()
report["threads"].append(threads())
print(json.dumps(report))
"""


@pytest.fixture(scope="module")
def parallel_regions_unlimited():
    return reported(run_in(None, [sys.executable, "-c", THREADS]))["main"]


@pytest.mark.parametrize("pids_max, threads, other_thread_starts", [
    (1, 8, False),  # the process alone: every region on the calling thread
    (3, 8, False),  # two workers, and no room left for another thread
    (5, 3, True),   # three for the main thread's team, two for the other thread's
])
def test_regions_use_the_threads_that_can_start(pids_max, threads, other_thread_starts,
                                                parallel_regions_unlimited):
    with cgroup("pids", pids_max) as group:
        report = reported(run_in(group, [sys.executable, "-c", THREADS], threads=threads))
    assert report["main"] == report["main again"] == parallel_regions_unlimited
    if other_thread_starts:
        assert report["other thread"] == parallel_regions_unlimited
    else:
        assert report["other thread"] is None
    assert max(report["threads"]) == pids_max  # as many as the limit lets start, and no more
