"""The module inside long-running processes: fork, leaks, memory exhaustion.

Each check runs in a child interpreter of its own, so that a hang, a crash or a
lowered memory limit cannot take the test run with it; the child reports as JSON.
"""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

linux_proc = pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs Linux /proc")


def run_child(code, *args, threads=2, timeout=120):
    """Runs code (a string, or the path of a script) in a fresh interpreter with
    OMP_NUM_THREADS=threads and returns the JSON of its last line of output."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_DYNAMIC="false",
               OPENBLAS_NUM_THREADS="1")
    program = [code] if os.path.isfile(code) else ["-c", textwrap.dedent(code)]
    out = subprocess.run([sys.executable, *program, *map(str, args)],
                         env=env, capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, f"child exited with {out.returncode}:\n{out.stderr}"
    return json.loads(out.stdout.splitlines()[-1])


# ---------------------------------------------------------------------------
# fork() after a parallel region.
#
# GNU OpenMP keeps its worker threads in a pool; a forked child inherits the pool
# but not the threads, and a parallel region in the child would wait for them for
# ever.  The regions before the fork are Kavrel's (either extension's copy of the
# core) or those of another library built with GNU OpenMP.  The child must finish
# its rules, bit for bit those of the parent, and the other library's region,
# within the deadline; it starts threads of its own for them.  The parent counts
# its threads just before the fork, to show that the pool's threads existed.

FOREIGN_OPENMP = r"""
int foreign_region(void) {
    int team = 0;
#pragma omp parallel
    {
#pragma omp atomic
        team++;
    }
    return team;
}
"""


@pytest.fixture(scope="module")
def foreign_openmp(tmp_path_factory):
    """Path of a shared library with one GNU OpenMP region, or None without a compiler."""
    compiler = shutil.which("gcc")
    if compiler is None:
        return None
    directory = tmp_path_factory.mktemp("foreign")
    (directory / "foreign.c").write_text(FOREIGN_OPENMP)
    library = directory / "libforeign.so"
    built = subprocess.run([compiler, "-shared", "-fPIC", "-fopenmp", "-O1", str(directory / "foreign.c"),
                            "-o", str(library)], capture_output=True)
    return str(library) if built.returncode == 0 else None


FORK = r"""
import ctypes, hashlib, json, os, sys, time, warnings
import _kavrel
from kavrel import _native

def threads():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))

def digest():
    x, w = _kavrel.roots_legendre(100_000)
    bx, bw = _kavrel.roots_legendre_brute(301)
    sx, sw = _native.rule(100_000, "symmetric", 0.0, 3.0)
    p = _kavrel.GLPair(10**6, 7)
    return hashlib.sha256(b"".join(a.tobytes() for a in (x, w, bx, bw, sx, sw))
                          + repr((p.theta, p.weight)).encode()).hexdigest()

before, deadline, library = sys.argv[1], float(sys.argv[2]), sys.argv[3]
foreign = ctypes.CDLL(library).foreign_region if library else None
if before == "_kavrel":
    _kavrel.roots_legendre(100_000)
elif before == "_native":
    _native.rule(100_000, "symmetric", -1.0, 1.0)
else:
    foreign()
threads_at_fork = threads()
read_end, write_end = os.pipe()
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)  # the parent may have threads
    pid = os.fork()
if pid == 0:
    try:
        report = {"digest": digest(), "foreign team": foreign() if foreign else None, "threads": threads()}
        os.write(write_end, json.dumps(report).encode())
        code = 0
    except BaseException:
        code = 4
    os._exit(code)
os.close(write_end)
deadline += time.monotonic()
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
child = json.loads(os.read(read_end, 1 << 16) or "null")
print(json.dumps({"threads at fork": threads_at_fork, "exit": result, "child": child, "parent": digest()}))
"""


@linux_proc
@pytest.mark.parametrize("before, threads", [
    ("_kavrel", 2), ("_kavrel", 3), ("_native", 2), ("foreign", 2), ("foreign", 3)])
def test_forked_child_computes_rules_after_a_parallel_region(before, threads, foreign_openmp):
    if before == "foreign" and foreign_openmp is None:
        pytest.skip("needs gcc with OpenMP to build the other library")
    report = run_child(FORK, before, 20, foreign_openmp or "", threads=threads)
    assert report["threads at fork"] == threads
    assert report["exit"] == 0
    assert report["child"]["digest"] == report["parent"]
    assert report["child"]["threads"] == threads
    if foreign_openmp:
        assert report["child"]["foreign team"] == threads


POOL = r"""
import hashlib, json, multiprocessing, sys, warnings
import _kavrel

def threads():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))

def work(n):
    before = threads()
    x, w = _kavrel.roots_legendre(n)
    return hashlib.sha256(x.tobytes() + w.tobytes()).hexdigest(), threads() - before

if __name__ == "__main__":
    orders = [100_000, 100_001]
    here = [work(n)[0] for n in orders]
    context = multiprocessing.get_context(sys.argv[1])
    if sys.argv[1] == "forkserver":
        context.set_forkserver_preload(["_kavrel"])  # the server has the core loaded
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # the fork warning, as above
        with context.Pool(1) as pool:
            there = pool.map_async(work, orders).get(timeout=30)
    print(json.dumps({"same": [d for d, _ in there] == here,
                      "threads_started": [t for _, t in there]}))
"""


@linux_proc
@pytest.mark.parametrize("method", ["fork", "forkserver", "spawn"])
def test_pool_workers_after_a_parallel_region(method, tmp_path):
    # What a user meets: a multiprocessing pool started after a rule.  Workers
    # forked from the computing process, like those of a forkserver (that never
    # computed a rule) or spawned ones, start threads of their own for their first
    # rule and keep them for the next.
    script = tmp_path / "pool.py"  # spawned workers import the main module by its path
    script.write_text(POOL)
    report = run_child(str(script), method)
    assert report == {"same": True, "threads_started": [1, 0]}


# ---------------------------------------------------------------------------
# Leaks: memory_churn.py runs each scenario (GLPair calls, rules of order 10^5
# dropped in different orders or outlived by slices, calls that raise) once to
# warm up and then in a measured loop.  Resident memory and the interpreter's
# live blocks must come back to where they were.  The figures:
#     python tests/memory_churn.py

LEAK_SLACK_BYTES = 8 * 2**20  # five leaked rules of order 10^5
LEAK_SLACK_BLOCKS = 50  # the readings' own few objects; one leaked object per call is thousands


@pytest.fixture(scope="module")
def churn():
    return run_child(os.path.join(os.path.dirname(__file__), "memory_churn.py"), "--rounds", 2, "--json")


@linux_proc
@pytest.mark.parametrize("scenario", [
    "GLPair x 15000", "roots_legendre, x dropped first", "roots_legendre, w dropped first",
    "roots_legendre, tuples kept", "roots_legendre, slices outlive", "failed calls x 13000",
    "roots_legendre_brute(300)"])
def test_memory_comes_back(churn, scenario):
    (rss_before, rss_after), (blocks_before, blocks_after) = churn[scenario]["rss"], churn[scenario]["blocks"]
    assert rss_after - rss_before < LEAK_SLACK_BYTES, churn[scenario]
    assert blocks_after - blocks_before < LEAK_SLACK_BLOCKS, churn[scenario]


# ---------------------------------------------------------------------------
# Memory exhaustion: the child lowers its address-space limit to what it uses plus
# HEADROOM.  A rule of 10^8 nodes (800 MB per buffer) cannot get its first buffer;
# a rule whose buffers are 60% of the headroom each gets its first and not its
# second.  Both must raise MemoryError, give back what they got (the room for one
# buffer is still there after five failures each), and leave the module working.
# roots_legendre_brute, which allocates its own vectors, is held to the same.

EXHAUSTION = r"""
import hashlib, json, resource, sys
import _kavrel

HEADROOM = 256 * 2**20

def vm_size():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))

def digest(n):
    x, w = _kavrel.roots_legendre(n)
    return hashlib.sha256(x.tobytes() + w.tobytes()).hexdigest()

def buffers_fit(count, n):
    try:
        held = [bytearray(8 * n) for _ in range(count)]
    except MemoryError:
        return False
    return True

expected = {n: digest(n) for n in (1001, 100_000)}  # NumPy loaded, thread pool started
brute_expected = [a.tobytes() for a in _kavrel.roots_legendre_brute(301)]
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + HEADROOM, resource.RLIM_INFINITY))
one = int(0.6 * HEADROOM) // 8  # nodes whose one buffer fits and two do not
report = {"one_fits": buffers_fit(1, one), "two_fit": buffers_fit(2, one), "calls": {}}
calls = [("roots_legendre", 10**8), ("roots_legendre", one),
         ("roots_legendre_brute", 2**31 - 1), ("roots_legendre_brute", one)]
for name, n in calls:
    outcomes, sizes = [], []
    for _ in range(5):
        try:
            getattr(_kavrel, name)(n)
            outcomes.append("returned")
        except MemoryError:
            outcomes.append("MemoryError")
        sizes.append(vm_size())
    report["calls"][f"{name}({n})"] = {"outcomes": outcomes, "vm_sizes": sizes}
report["one_fits_after"] = buffers_fit(1, one)
report["later_calls_work"] = (all(digest(n) == d for n, d in expected.items())
                              and [a.tobytes() for a in _kavrel.roots_legendre_brute(301)] == brute_expected)
print(json.dumps(report))
"""


@linux_proc
def test_rules_that_do_not_fit_raise_memory_error_and_leave_the_process_healthy():
    report = run_child(EXHAUSTION)
    # the limit is what the test means it to be
    assert report["one_fits"] and not report["two_fit"]
    for call, result in report["calls"].items():
        assert result["outcomes"] == ["MemoryError"] * 5, call
        # From the first failure on (glibc may set up a spare arena then, once: 64 MiB
        # of address space) the process does not grow.
        assert max(result["vm_sizes"]) - result["vm_sizes"][0] < 2**20, (call, result)
    assert report["one_fits_after"]
    assert report["later_calls_work"]
