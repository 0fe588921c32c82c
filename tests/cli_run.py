"""Running the kavrel command line as a user runs it, and reading what it wrote."""

import io
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

import numpy as np
import pytest

import kavrel

MODULE = [sys.executable, "-m", "kavrel"]
SCRIPT = Path(sysconfig.get_path("scripts")) / "kavrel"
FORMATS = ["table", "csv", "json", "npy"]


def kavrel_cli(*args, command=MODULE, **kwargs):
    return subprocess.run([*command, *map(str, args)], capture_output=True, timeout=60, **kwargs)


# --- as another user -----------------------------------------------------------

def _nobody():
    try:
        entry = pwd.getpwnam("nobody")
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


NOBODY = _nobody()  # (uid, gid), or None
needs_root = pytest.mark.skipif(os.geteuid() != 0 or NOBODY is None,
                                reason="needs root and the user nobody: files of other users")

# The interpreter may live where another user cannot read it (/root): the child
# starts as root, loads all it needs, then becomes the user.
_AS_USER = r"""
import os, sys
import locale, numpy.lib.format  # imported late by gettext and by the npy header
from kavrel import _cli
uid, gid = int(sys.argv[1]), int(sys.argv[2])
os.setgroups([])
os.setgid(gid)
os.setuid(uid)
sys.exit(_cli.main(sys.argv[3:]))
"""


def kavrel_as(user, *args, **kwargs):
    """kavrel run by `user`, a (uid, gid) pair; only root can do this."""
    uid, gid = user
    return subprocess.run([sys.executable, "-c", _AS_USER, str(uid), str(gid), *map(str, args)],
                          capture_output=True, timeout=60, **kwargs)


@pytest.fixture
def shared_dir():
    """A directory of root's that other users can reach (pytest's own are private)."""
    directory = Path(tempfile.mkdtemp(prefix="kavrel-test-", dir="/tmp"))
    directory.chmod(0o755)
    yield directory
    shutil.rmtree(directory)


def package_rule(n, a=-1.0, b=1.0):
    """The rule the package gives: nodes exactly antisymmetric, centre +0.0."""
    return kavrel.gauss_legendre(n, float(a), float(b))


def parse(fmt, out):
    """(x, w) from the output, checking each number is written as repr writes it."""
    if fmt == "npy":
        array = np.load(io.BytesIO(out))
        assert array.dtype == np.float64 and array.shape[0] == 2
        return array[0], array[1]
    text = out.decode()
    if fmt == "json":
        document = json.loads(text)
        assert document["n"] == len(document["x"]) == len(document["w"])
        tokens = re.findall(r"[-+0-9.eE]+(?=[,\]])", text.split('"x":', 1)[1])
        assert len(tokens) == 2 * document["n"]
        rows = [document["x"], document["w"]]
    else:
        lines = text.splitlines()
        if fmt == "csv":
            assert lines.pop(0) == "x,w"
        else:
            assert all(len(line) == 49 for line in lines), "columns of 24 characters"
        fields = [line.split(",") if fmt == "csv" else line.split() for line in lines]
        assert all(len(pair) == 2 for pair in fields)
        tokens = [t for pair in fields for t in pair]
        rows = [tokens[0::2], tokens[1::2]]
    assert all(t == repr(float(t)) for t in tokens), "not the shortest round-trip form"
    return tuple(np.array([float(v) for v in row], dtype=np.float64) for row in rows)


def same_doubles(got, expected):
    return all(np.asarray(g).tobytes() == np.asarray(e).tobytes() for g, e in zip(got, expected, strict=True))


def assert_one_line_error(result, message):
    assert result.returncode != 0
    assert result.stdout == b""
    stderr = result.stderr.decode()
    assert stderr.startswith("kavrel: error: ") and stderr.count("\n") == 1, stderr
    assert message in stderr
    assert "Traceback" not in stderr


@pytest.fixture
def tidy(tmp_path):
    """A directory in which any temporary file left behind is noticed."""
    yield tmp_path
    stray = [p.name for p in tmp_path.rglob(".kavrel-*")]
    assert not stray, f"temporary files left behind: {stray}"
