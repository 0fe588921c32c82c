import glob
import os
import shutil
import subprocess
import sys

import pytest

import _kavrel

LOAD_UNDER_OTHER_PYTHON = r"""
import importlib.machinery, importlib.util, os, sys
# Bind functions lazily so that symbols newer than this interpreter do not stop
# the load before the module's own version gate runs.
sys.setdlopenflags(os.RTLD_LAZY)
path = sys.argv[1]
loader = importlib.machinery.ExtensionFileLoader("_kavrel", path)
spec = importlib.util.spec_from_file_location("_kavrel", path, loader=loader)
try:
    importlib.util.module_from_spec(spec)
except ImportError as e:
    print("ImportError:", e)
else:
    print("imported")
"""


def other_interpreters():
    """Python interpreters of other versions on this machine, one per minor version."""
    found = {}
    names = ["python3.12", "python3.11", "python3.10", "python3"]
    paths = [shutil.which(n) for n in names]
    paths += sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.1[0-2]*/bin/python3.1?")))
    paths += ["/usr/bin/python3.11", "/usr/bin/python3.12"]
    for path in filter(None, paths):
        try:
            out = subprocess.run([path, "-c", "import sys; print(sys.version)"],
                                 capture_output=True, text=True, timeout=30)
        except OSError:
            continue
        if out.returncode == 0 and not out.stdout.startswith("3.13"):
            found.setdefault(out.stdout[:4], (path, out.stdout.strip()))
    return sorted(found.values())


@pytest.mark.skipif(not other_interpreters(), reason="no other Python version on this machine")
def test_refused_by_other_interpreter_versions():
    for path, version in other_interpreters():
        out = subprocess.run([path, "-c", LOAD_UNDER_OTHER_PYTHON, _kavrel.__file__],
                             capture_output=True, text=True, timeout=60)
        assert out.stdout.strip() == (
            "ImportError: Python version mismatch: module was compiled for Python 3.13, "
            f"but the interpreter version is incompatible: {version}."
        ), (path, out.stderr)


def test_import_does_not_load_numpy_and_glpair_needs_none():
    code = "import sys, _kavrel; print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.stdout.strip() == "False", out.stderr


def test_entry_point_is_the_only_symbol_of_ours_exported():
    try:
        out = subprocess.run(["nm", "-D", "--defined-only", _kavrel.__file__],
                             capture_output=True, text=True)
    except OSError:
        pytest.skip("nm not available")
    exported = [line.split()[-1] for line in out.stdout.splitlines()]
    assert "PyInit__kavrel" in exported
    assert [s for s in exported if "kavrel" in s] == ["PyInit__kavrel"]
