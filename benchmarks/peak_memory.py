"""Peak resident memory of one roots_legendre call in a fresh process.

    python benchmarks/peak_memory.py [n ...]

For each n a new interpreter imports the module, notes its peak resident size,
computes the rule once and notes the peak again; the difference is the memory
the call needed at its peak, printed against the 16 bytes per node of the two
result arrays.
"""

import subprocess
import sys

CHILD = r"""
import resource, sys, time
import numpy, _kavrel
_kavrel.roots_legendre(1000)  # NumPy's interface loaded, threads started
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
n = int(sys.argv[1])
start = time.perf_counter()
x, w = _kavrel.roots_legendre(n)
elapsed = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(before * 1024, after * 1024, elapsed)
"""


def main(orders):
    print(f"{'n':>12} {'peak increase':>15} {'16 B/node':>12} {'ratio':>7} {'time':>10}")
    for n in orders:
        out = subprocess.run([sys.executable, "-c", CHILD, str(n)], capture_output=True,
                             text=True, check=True)
        before, after, elapsed = out.stdout.split()
        increase = int(after) - int(before)
        print(f"{n:>12} {increase / 2**20:>12.1f} MiB {16 * n / 2**20:>8.1f} MiB "
              f"{increase / (16 * n):>7.3f} {float(elapsed):>9.3f}s")


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [10**6, 10**7, 10**8])
