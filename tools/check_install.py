"""Check an installed Kavrel from outside the source tree.

    python -I tools/check_install.py

Fails unless kavrel, _kavrel and kavrel._native are imported from the running
environment (not from a checkout), carry the installed version, and compute a
rule; then prints where they came from.
"""

import importlib.metadata
import math
import sys
import sysconfig
from pathlib import Path

import numpy as np

import _kavrel
import kavrel
import kavrel._native

site = {Path(sysconfig.get_path(name)).resolve() for name in ("purelib", "platlib")}
for module in (kavrel, _kavrel, kavrel._native):
    path = Path(module.__file__).resolve()
    if not any(path.is_relative_to(root) for root in site):
        sys.exit(f"{module.__name__} was imported from {path}, outside {sys.prefix}")
    print(f"{module.__name__:<15} {path}")

installed = importlib.metadata.version("kavrel")
if kavrel.__version__ != installed:
    sys.exit(f"kavrel.__version__ is {kavrel.__version__}, the installed version {installed}")

x, w = kavrel.roots_legendre(100_001)
if not (x.size == w.size == 100_001 and math.isclose(math.fsum(w), 2.0, rel_tol=1e-14)):
    sys.exit("roots_legendre(100001) is not a rule")
print(f"kavrel {kavrel.__version__}: integral of exp over [0, 1] with 20 nodes = "
      f"{kavrel.integrate(np.exp, 0.0, 1.0, 20)!r}")
