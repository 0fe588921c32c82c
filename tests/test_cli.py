"""The kavrel command line, run as a user runs it: in a process of its own."""

import io
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import numpy as np
import pytest

import kavrel

MODULE = [sys.executable, "-m", "kavrel"]
SCRIPT = Path(sysconfig.get_path("scripts")) / "kavrel"
FORMATS = ["table", "csv", "json", "npy"]


def kavrel_cli(*args, command=MODULE, **kwargs):
    return subprocess.run([*command, *map(str, args)], capture_output=True, timeout=60, **kwargs)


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
        fields = [line.split(",") if fmt == "csv" else line.split() for line in lines]
        assert all(len(pair) == 2 for pair in fields)
        tokens = [t for pair in fields for t in pair]
        rows = [tokens[0::2], tokens[1::2]]
    assert all(t == repr(float(t)) for t in tokens), "not the shortest round-trip form"
    return tuple(np.array([float(v) for v in row], dtype=np.float64) for row in rows)


def same_doubles(got, expected):
    return all(g.tobytes() == e.tobytes() for g, e in zip(got, expected, strict=True))


@pytest.fixture
def tidy(tmp_path):
    """A directory in which any file left behind is noticed."""
    yield tmp_path
    stray = [p.name for p in tmp_path.iterdir() if p.name.startswith(".kavrel-")]
    assert not stray, f"temporary files left behind: {stray}"


# --- output --------------------------------------------------------------------

@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("n", [0, 101])
def test_each_format_gives_back_the_exact_rule(fmt, n):
    result = kavrel_cli(n, "--format", fmt)
    assert result.returncode == 0 and result.stderr == b""
    assert same_doubles(parse(fmt, result.stdout), kavrel.roots_legendre(n))


@pytest.mark.skipif(not SCRIPT.exists(), reason="kavrel console script not installed")
def test_console_script():
    result = kavrel_cli(64, "--format", "npy", command=[str(SCRIPT)])
    assert result.returncode == 0 and result.stderr == b""
    assert same_doubles(parse("npy", result.stdout), kavrel.roots_legendre(64))


@pytest.mark.parametrize("a, b, fmt", [
    ("0", "3", "csv"),
    ("7", "-3", "json"),
    ("1", "1.000000001", "table"),
    ("1e308", "1.5e308", "npy"),
    ("-1e3", "-.5", "csv"),  # negative ends that argparse alone would take for options
    ("-1", "1", "json"),
])
def test_interval_matches_gauss_legendre(a, b, fmt):
    result = kavrel_cli(150, "--interval", a, b, "--format", fmt)
    assert result.returncode == 0, result.stderr
    assert same_doubles(parse(fmt, result.stdout), kavrel.gauss_legendre(150, float(a), float(b)))
    if fmt == "json":
        assert json.loads(result.stdout)["interval"] == [float(a), float(b)]


def test_reference_matches_roots_legendre_brute():
    result = kavrel_cli(60, "--reference", "--format", "json")
    assert result.returncode == 0, result.stderr
    assert same_doubles(parse("json", result.stdout), kavrel.roots_legendre_brute(60))


@pytest.mark.parametrize("reference", [False, True])
def test_time_is_reported_on_stderr_only(reference):
    flags = ["--reference"] if reference else []
    timed = kavrel_cli(300, *flags, "--time")
    assert timed.returncode == 0
    solve = kavrel.roots_legendre_brute if reference else kavrel.roots_legendre
    assert same_doubles(parse("table", timed.stdout), solve(300))
    solver = "reference solver" if reference else "rule"
    assert re.fullmatch(rf"kavrel: {solver} of order 300 in [0-9.]+ s, [0-9.]+ ns per node\n",
                        timed.stderr.decode())


# --- -o FILE -------------------------------------------------------------------

@pytest.mark.parametrize("fmt", ["csv", "npy"])  # text, and binary from the arrays' memory
def test_output_file(tidy, fmt):
    target = tidy / f"rule.{fmt}"
    result = kavrel_cli(1000, "--format", fmt, "-o", target)
    assert result.returncode == 0 and result.stdout == result.stderr == b""
    assert same_doubles(parse(fmt, target.read_bytes()), kavrel.roots_legendre(1000))
    assert [p.name for p in tidy.iterdir()] == [target.name]


def test_output_replaces_an_existing_file_atomically(tidy):
    target = tidy / "rule.csv"
    target.write_text("old contents, longer than the new ones\n" * 1000)
    target.chmod(0o640)
    with open(target, "rb") as reader:  # a reader of the old file keeps seeing it whole
        result = kavrel_cli(3, "--format", "csv", "-o", target)
        assert result.returncode == 0, result.stderr
        assert reader.read().startswith(b"old contents")
    assert same_doubles(parse("csv", target.read_bytes()), kavrel.roots_legendre(3))
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert [p.name for p in tidy.iterdir()] == [target.name]


@pytest.mark.parametrize("umask", [0o022, 0o077], ids=oct)
def test_new_output_file_has_the_permissions_of_the_umask(tidy, umask):
    target = tidy / "rule.txt"
    assert kavrel_cli(3, "-o", target, umask=umask).returncode == 0
    assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~umask


def test_output_to_a_pipe_writes_into_it(tidy):
    # Like -o /dev/null: a file that is not a regular one is written into, never
    # replaced. (A named pipe of our own, so that a fault cannot replace /dev/null.)
    fifo = tidy / "fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    received = bytearray()
    try:
        with subprocess.Popen([*MODULE, "100", "-o", str(fifo)], stderr=subprocess.PIPE) as process:
            finished = False
            while True:
                try:
                    chunk = os.read(reader, 1 << 16)
                except BlockingIOError:  # the writer is there but has nothing yet
                    chunk = b""
                received += chunk
                if not chunk:
                    if finished:
                        break
                    finished = process.poll() is not None  # then one last read
                    time.sleep(0.001)
            stderr = process.stderr.read()
    finally:
        os.close(reader)
    assert process.returncode == 0 and stderr == b""
    assert same_doubles(parse("table", bytes(received)), kavrel.roots_legendre(100))
    assert stat.S_ISFIFO(fifo.stat().st_mode)


# --- errors --------------------------------------------------------------------

BAD_ARGUMENTS = {
    "negative": (["-1"], "non-negative integer"),
    "fraction": (["2.5"], "non-negative integer"),
    "float notation": (["1e3"], "non-negative integer"),
    "negative float notation": (["-1e3"], "non-negative integer"),
    "missing N": ([], "required: N"),
    "beyond any vector": ([2**60], "too large"),
    "beyond 64 bits": ([2**64], "too large"),
    "beyond memory": ([2**60 - 1], "not enough memory"),
    "reference beyond int32": ([2**31, "--reference"], "reference solver takes N up to 2147483647"),
    "equal ends": ([5, "--interval", "2", "2.0"], "empty"),
    "infinite end": ([5, "--interval", "0", "inf"], "finite"),
    "minus infinity": ([5, "--interval", "-inf", "0"], "finite"),
    "nan end": ([5, "--interval", "nan", "1"], "finite"),
    "width overflows": ([5, "--interval", "-1e308", "1e308"], "too wide"),
    "word ends": ([5, "--interval", "a", "b"], "must be numbers"),
    "one end": ([5, "--interval", "0"], "--interval"),
    "unknown format": ([5, "--format", "xml"], "invalid choice: 'xml'"),
    "unknown option": ([5, "--nodes"], "unrecognized arguments: --nodes"),
}


def assert_one_line_error(result, message):
    assert result.returncode != 0
    assert result.stdout == b""
    stderr = result.stderr.decode()
    assert stderr.startswith("kavrel: error: ") and stderr.count("\n") == 1, stderr
    assert message in stderr
    assert "Traceback" not in stderr


@pytest.mark.parametrize("args, message", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments(tidy, args, message):
    target = tidy / "rule.txt"
    assert_one_line_error(kavrel_cli(*args, "-o", target), message)
    assert list(tidy.iterdir()) == []


def test_failed_run_leaves_an_existing_output_untouched(tidy):
    target = tidy / "rule.txt"
    target.write_text("keep me\n")
    assert_one_line_error(kavrel_cli(2**60, "-o", target), "too large")
    assert target.read_text() == "keep me\n"
    assert [p.name for p in tidy.iterdir()] == [target.name]


@pytest.fixture
def read_only_dir(tidy):
    directory = tidy / "read-only"
    directory.mkdir()
    directory.chmod(0o555)
    yield directory
    directory.chmod(0o755)


@pytest.mark.parametrize("where, message", [
    ("missing/rule.txt", "No such file or directory"),
    ("a-file/rule.txt", "Not a directory"),
    ("a-directory", "Is a directory"),
    ("read-only/rule.txt", "Permission denied"),
])
def test_unwritable_output(tidy, read_only_dir, where, message):
    (tidy / "a-file").write_text("")
    (tidy / "a-directory").mkdir()
    if where.startswith("read-only") and os.access(read_only_dir, os.W_OK):
        pytest.skip("permissions are not enforced for this user (root)")
    before = sorted(p.relative_to(tidy) for p in tidy.rglob("*"))
    assert_one_line_error(kavrel_cli(10, "-o", tidy / where), f"cannot write {tidy / where}: {message}")
    assert sorted(p.relative_to(tidy) for p in tidy.rglob("*")) == before


# --- a reader that goes away ---------------------------------------------------

@pytest.mark.parametrize("fmt", ["table", "json", "npy"])
def test_closed_pipe_ends_quietly(fmt):
    with subprocess.Popen([*MODULE, "100000", "--format", fmt],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        process.stdout.read(100)
        process.stdout.close()
        stderr = process.stderr.read()
        process.wait(timeout=60)
    assert stderr == b""


@pytest.mark.skipif(not SCRIPT.exists() or shutil.which("head") is None,
                    reason="needs the kavrel script and head")
def test_pipe_into_head(tmp_path):
    result = subprocess.run(f"'{SCRIPT}' 100000 | head -1", shell=True, capture_output=True,
                            timeout=60, cwd=tmp_path)
    assert result.stderr == b""
    x, w = kavrel.roots_legendre(100000)
    assert result.stdout.split() == [repr(float(x[0])).encode(), repr(float(w[0])).encode()]


def test_interrupted_write_leaves_no_file(tidy):
    # Ctrl-C while a large rule is being written: neither the target nor the
    # temporary file beside it may remain.
    target = tidy / "rule.csv"
    with subprocess.Popen([*MODULE, "2000000", "--format", "csv", "-o", str(target)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        deadline = time.monotonic() + 30
        while not any(tidy.iterdir()) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.002)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 130, "the write ended before it could be interrupted"
    assert stdout == stderr == b""
    assert list(tidy.iterdir()) == []
