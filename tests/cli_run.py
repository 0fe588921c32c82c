"""Running the kavrel command line as a user runs it, and reading what it wrote."""

import io
import json
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import numpy as np
import pytest

import kavrel

MODULE = [sys.executable, "-m", "kavrel"]
SCRIPT = Path(sysconfig.get_path("scripts")) / "kavrel"
FORMATS = ["table", "csv", "json", "npy"]


def kavrel_cli(*args, command=MODULE, **kwargs):
    return subprocess.run([*command, *map(str, args)], capture_output=True, timeout=60, **kwargs)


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
