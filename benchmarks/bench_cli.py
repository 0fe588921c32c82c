"""Throughput and peak memory of the kavrel command line.

    python benchmarks/bench_cli.py [--text-nodes N] [--formats F ...] [--memory-nodes N ...]
                                   [--no-file] [--sync-nodes N] [--repeat R] [--dir DIR]

Text: each format of an N-point rule written to a file in DIR (default: the
system's temporary directory) and to /dev/null, best of R runs. The seconds are
those the command line reports with --time for the whole run, writing included
(the interpreter's start is not counted), and "rule s" its part computing the
rule; MB/s and ns per node follow from them. On a shared machine wall time says
little: "CPU s" is the CPU time of the process (user and system, all threads,
start included), and "MB/CPU-s" the output per CPU-second; an idle machine with
c cores writes at most c times that.

Memory: the peak resident size of the whole process writing an npy file of N
nodes to /dev/null and to a file in DIR (deleted afterwards), from the kernel's
accounting of the child (wait4), against the 16 bytes per node the whole rule
would take. --no-file skips the files (3*10^9 nodes make 48 GB).

Sync: what putting the file on disk before the rename costs, for an npy file of
N nodes in DIR (--sync-nodes, default 10^8: 1.6 GB; 0 skips it): the seconds
--time reports, best and median of R runs, as shipped and with os.fsync made a
no-op in the child, and the seconds spent in os.fsync itself (the file's and
the directory's). Every run starts with no dirty pages (sync, not counted), so
that one run's write-back does not slow the next.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

KAVREL = [sys.executable, "-m", "kavrel"]
# The command line with os.fsync timed (each call's seconds on standard error), or made a no-op.
TIMED_FSYNC = [sys.executable, "-c", """
import os, sys, time
fsync = os.fsync
def timed(fd):
    began = time.perf_counter()
    fsync(fd)
    print(f"fsync {time.perf_counter() - began:.6f} s", file=sys.stderr)
os.fsync = timed
from kavrel._cli import console
console()
"""]
NO_FSYNC = [sys.executable, "-c", "import os; os.fsync = lambda fd: None; from kavrel._cli import console; console()"]


def run(args):
    """(seconds, CPU seconds, peak RSS in bytes, the rule's seconds) of one run; the
    seconds are those reported by --time."""
    process = subprocess.Popen([*KAVREL, *args, "--time"], stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    stderr = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"kavrel {' '.join(args)} failed: {stderr}")
    report = re.search(r"in ([0-9.]+) s.*; ([0-9.]+) s in all", stderr)
    rule, total = float(report[1]), float(report[2])
    return total, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, rule


def text(n, repeat, directory, formats):
    print(f"text output of the {n}-point rule, best of {repeat} runs "
          f"({os.cpu_count()} CPUs, OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')})")
    print(f"{'format':>7} {'to':>9} {'bytes':>12} {'seconds':>9} {'MB/s':>8} {'ns/node':>8} {'rule s':>7} "
          f"{'CPU s':>7} {'MB/CPU-s':>9}")
    for fmt in formats:
        path = os.path.join(directory, f"kavrel-bench.{fmt}")
        try:
            for where, target in (("file", path), ("/dev/null", os.devnull)):
                runs = [run([str(n), "--format", fmt, "-o", target]) for _ in range(repeat)]
                wall, _, _, rule = min(runs)
                cpu = min(r[1] for r in runs)
                size = os.path.getsize(path)
                print(f"{fmt:>7} {where:>9} {size:>12} {wall:>9.3f} {size / wall / 1e6:>8.1f} "
                      f"{wall / n * 1e9:>8.1f} {rule:>7.3f} {cpu:>7.2f} {size / cpu / 1e6:>9.1f}")
        finally:
            if os.path.exists(path):
                os.unlink(path)


def memory(orders, directory, to_file):
    print("peak resident memory writing npy (the whole rule would take 16 bytes per node)")
    print(f"{'n':>12} {'to':>9} {'peak RSS':>10} {'whole rule':>11} {'seconds':>9} {'ns/node':>8}")
    for n in orders:
        path = os.path.join(directory, "kavrel-bench-memory.npy")
        try:
            for where, target in (("/dev/null", os.devnull), ("file", path))[:2 if to_file else 1]:
                wall, _, peak, _ = run([str(n), "--format", "npy", "-o", target])
                print(f"{n:>12} {where:>9} {peak / 2**20:>6.0f} MiB {16 * n / 1e9:>8.1f} GB "
                      f"{wall:>9.1f} {wall / n * 1e9:>8.1f}")
        finally:
            if os.path.exists(path):
                os.unlink(path)


def sync(n, repeat, directory):
    print(f"the cost of syncing an npy file of {n} nodes ({16 * n / 1e9:.1f} GB) before the rename, "
          f"{repeat} runs")
    path = os.path.join(directory, "kavrel-bench-sync.npy")
    seconds = {"synced": [], "not synced": [], "in fsync": []}
    try:
        for _ in range(repeat):
            for variant, command in (("synced", TIMED_FSYNC), ("not synced", NO_FSYNC)):
                if os.path.exists(path):
                    os.unlink(path)
                os.sync()
                result = subprocess.run([*command, str(n), "--format", "npy", "-o", path, "--time"],
                                        stderr=subprocess.PIPE, text=True, check=True)
                seconds[variant].append(float(re.search(r"([0-9.]+) s in all", result.stderr)[1]))
                if variant == "synced":
                    seconds["in fsync"].append(sum(map(float, re.findall(r"fsync ([0-9.]+) s", result.stderr))))
    finally:
        if os.path.exists(path):
            os.unlink(path)
    print(f"{'':>7} {'synced s':>9} {'not synced s':>13} {'difference s':>13} {'in fsync s':>11}")
    for name, pick in (("best", min), ("median", statistics.median)):
        synced, unsynced, in_fsync = (pick(seconds[v]) for v in ("synced", "not synced", "in fsync"))
        print(f"{name:>7} {synced:>9.2f} {unsynced:>13.2f} {synced - unsynced:>13.2f} {in_fsync:>11.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--text-nodes", type=int, default=10**7)
    parser.add_argument("--formats", nargs="*", default=["csv", "table", "json", "npy"])
    parser.add_argument("--memory-nodes", type=int, nargs="*", default=[10**6, 10**8])
    parser.add_argument("--no-file", dest="to_file", action="store_false")
    parser.add_argument("--sync-nodes", type=int, default=10**8)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    args = parser.parse_args()
    text(args.text_nodes, args.repeat, args.dir, args.formats)
    print()
    memory(args.memory_nodes, args.dir, args.to_file)
    if args.sync_nodes:
        print()
        sync(args.sync_nodes, args.repeat, args.dir)


if __name__ == "__main__":
    main()
