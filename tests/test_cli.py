"""The kavrel command line, run as a user runs it: in a process of its own."""

import io
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest
from cli_run import (
    FORMATS,
    MODULE,
    SCRIPT,
    assert_one_line_error,
    kavrel_cli,
    package_rule,
    parse,
    same_doubles,
    tidy,  # noqa: F401 (a fixture)
)

import kavrel
from kavrel import _cli, _native

# --- output --------------------------------------------------------------------

@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("n", [0, 1, 101])
def test_each_format_gives_back_the_exact_rule(fmt, n):
    result = kavrel_cli(n, "--format", fmt)
    assert result.returncode == 0 and result.stderr == b""
    assert same_doubles(parse(fmt, result.stdout), package_rule(n))


def test_nodes_are_mirror_images_with_a_centre_of_plus_zero():
    x, _ = parse("csv", kavrel_cli(1001, "--format", "csv").stdout)
    assert same_doubles([x[:500], x[500]], [-x[:-501:-1], 0.0])


@pytest.fixture
def small_chunks(monkeypatch):
    monkeypatch.setattr(_cli, "CHUNK", 7)
    monkeypatch.setattr(_cli, "TEXT_PIECE", 5)


def read_all(fd, into):
    while chunk := os.read(fd, 1 << 16):
        into += chunk
    os.close(fd)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("into", ["file", "pipe"])  # npy: at offsets in a file, x then w into a pipe
def test_rule_written_in_chunks_is_the_whole_rule(tidy, small_chunks, fmt, into):
    n, a, b = 103, 0.0, 3.0
    if into == "file":
        assert _cli.main([str(n), "--interval", str(a), str(b), "--format", fmt, "-o", str(tidy / "r")]) == 0
        out = (tidy / "r").read_bytes()
    else:
        reader, writer = os.pipe()
        received = bytearray()
        thread = threading.Thread(target=read_all, args=(reader, received))
        thread.start()
        try:
            status = _cli.main([str(n), "--interval", str(a), str(b), "--format", fmt, "-o", f"/dev/fd/{writer}"])
        finally:
            os.close(writer)
            thread.join()
        assert status == 0
        out = bytes(received)
    assert same_doubles(parse(fmt, out), package_rule(n, a, b))


@pytest.mark.parametrize("destination", ["file", "stdout"])
def test_npy_larger_than_one_chunk(tidy, destination):
    n = _cli.CHUNK + 3
    if destination == "file":
        result = kavrel_cli(n, "--format", "npy", "-o", tidy / "r.npy")
        out = (tidy / "r.npy").read_bytes()
    else:
        result = kavrel_cli(n, "--format", "npy")
        out = result.stdout
    assert result.returncode == 0 and result.stderr == b""
    assert same_doubles(parse("npy", out), package_rule(n))


@pytest.mark.parametrize("n", [2**64 - 1, 2**63 + 1, 10**18])
@pytest.mark.parametrize("fmt", ["table", "json"])
def test_orders_beyond_any_memory_stream_out(n, fmt):
    # Only the first nodes are read; the reader then goes away.
    with subprocess.Popen([*MODULE, str(n), "--format", fmt], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as process:
        head = process.stdout.read(4096)
        process.stdout.close()
        stderr = process.stderr.read()
        process.wait(timeout=60)
    assert process.returncode == 0 and stderr == b""
    x, w = _native.rule_slice(n, 0, 3, "symmetric", -1.0, 1.0)
    if fmt == "table":
        expected = "".join(f"{a!r:>24} {b!r:>24}\n" for a, b in zip(x.tolist(), w.tolist()))
    else:
        expected = f'{{"n": {n}, "interval": [-1.0, 1.0], "x": [' + ", ".join(map(repr, x.tolist()))
    assert head.decode().startswith(expected)


def test_peak_memory_does_not_grow_with_the_order():
    # The whole rule of 4*10^7 nodes would take 640 MB.
    child = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); "
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", child, *MODULE, str(4 * 10**7), "--format", "npy",
                          "-o", os.devnull], capture_output=True, check=True, timeout=120)
    assert int(out.stdout) * 1024 < 200e6


@pytest.mark.skipif(not SCRIPT.exists(), reason="kavrel console script not installed")
def test_console_script():
    result = kavrel_cli(64, "--format", "npy", command=[str(SCRIPT)])
    assert result.returncode == 0 and result.stderr == b""
    assert same_doubles(parse("npy", result.stdout), package_rule(64))


@pytest.mark.parametrize("a, b, fmt", [
    ("0", "3", "csv"),
    ("7", "-3", "json"),
    ("1", "1.000000001", "table"),
    ("1e308", "1.5e308", "npy"),
    ("-1e3", "-.5", "csv"),  # negative ends that argparse alone would take for options
    ("-1", "1", "json"),
    ("+0", "1E1", "csv"),  # signs and exponents as C's strtod reads them
    ("-INF", "0", None),
])
def test_interval(a, b, fmt):
    if fmt is None:  # read as a number, then refused
        assert_one_line_error(kavrel_cli(5, "--interval", a, b), "finite")
        return
    result = kavrel_cli(150, "--interval", a, b, "--format", fmt)
    assert result.returncode == 0, result.stderr
    assert same_doubles(parse(fmt, result.stdout), package_rule(150, a, b))
    if fmt == "json":
        assert json.loads(result.stdout)["interval"] == [float(a), float(b)]


@pytest.mark.parametrize("n", [60, 101])  # 101: the solver's centre is not +0.0
def test_reference_matches_roots_legendre_brute(n):
    result = kavrel_cli(n, "--reference", "--format", "json")
    assert result.returncode == 0, result.stderr
    assert same_doubles(parse("json", result.stdout), kavrel.roots_legendre_brute(n))


def test_reference_interval_maps_the_nodes():
    result = kavrel_cli(60, "--reference", "--format", "json", "--interval", "0", "2")
    assert result.returncode == 0, result.stderr
    x, w = kavrel.roots_legendre_brute(60)
    assert same_doubles(parse("json", result.stdout), kavrel._rules._map_to_interval(x, w, 0.0, 2.0))


def test_reference_solver_waits_for_a_writable_output(tmp_path, monkeypatch, capsys):
    def unwanted(n):
        raise AssertionError("solved before the output was checked")

    monkeypatch.setattr(_cli, "roots_legendre_brute", unwanted)
    status = _cli.main(["100000", "--reference", "-o", str(tmp_path / "missing" / "rule.csv")])
    assert status == 1
    assert capsys.readouterr().err.startswith("kavrel: error: cannot write")


@pytest.mark.parametrize("reference", [False, True])
def test_time_reports_the_computation_and_the_total(reference):
    flags = ["--reference"] if reference else []
    timed = kavrel_cli(300, *flags, "--time")
    assert timed.returncode == 0
    solve = kavrel.roots_legendre_brute if reference else package_rule
    assert same_doubles(parse("table", timed.stdout), solve(300))
    solver = "reference solver" if reference else "rule"
    report = re.fullmatch(rf"kavrel: {solver} of order 300 in ([0-9.]+) s, [0-9.]+ ns per node; "
                          r"([0-9.]+) s in all with writing\n", timed.stderr.decode())
    assert report and float(report[1]) <= float(report[2])


def test_version():
    result = kavrel_cli("--version")
    assert result.returncode == 0 and result.stderr == b""
    assert result.stdout.decode() == f"kavrel {kavrel.__version__}\n"


def test_help():
    result = kavrel_cli("--help")
    assert result.returncode == 0 and result.stderr == b""
    assert result.stdout.startswith(b"usage: kavrel") and b"--progress" in result.stdout


# --- errors --------------------------------------------------------------------

BAD_ARGUMENTS = {
    "negative": (["-1"], "non-negative integer"),
    "fraction": (["2.5"], "non-negative integer"),
    "float notation": (["1e3"], "non-negative integer"),
    "negative float notation": (["-1e3"], "non-negative integer"),
    "missing N": ([], "required: N"),
    "beyond 64 bits": ([2**64], "N=18446744073709551616 is too large"),
    "npy beyond any file": ([2**62, "--format", "npy"], "too large for an npy file"),
    "reference beyond int32": ([2**31, "--reference"], "reference solver takes N up to 2147483647"),
    "equal ends": ([5, "--interval", "2", "2.0"], "empty"),
    "infinite end": ([5, "--interval", "0", "inf"], "finite"),
    "minus infinity": ([5, "--interval", "-inf", "0"], "finite"),
    "nan end": ([5, "--interval", "nan", "1"], "finite"),
    "width overflows": ([5, "--interval", "-1e308", "1e308"], "too wide"),
    "word ends": ([5, "--interval", "a", "b"], "must be numbers"),
    "Unicode digits": (["\uff15"], "non-negative integer, got '\uff15'"),
    "Arabic-Indic digits": (["\u0663"], "non-negative integer"),
    "underscores": (["1_0"], "non-negative integer, got '1_0'"),
    "blanks around N": ([" 7 "], "non-negative integer, got ' 7 '"),
    "a line break after N": (["7\n"], "non-negative integer"),
    "Unicode digits in an end": ([5, "--interval", "0", "\uff11"], "must be numbers"),
    "underscores in an end": ([5, "--interval", "0", "1_0"], "must be numbers"),
    "blanks around an end": ([5, "--interval", " 0", "1"], "must be numbers"),
    "a negative Unicode end": ([5, "--interval", "-\u0663", "1"], "--interval"),
    "one end": ([5, "--interval", "0"], "--interval"),
    "unknown format": ([5, "--format", "xml"], "invalid choice: 'xml'"),
    "unknown option": ([5, "--nodes"], "unrecognized arguments: --nodes"),
}


@pytest.mark.parametrize("args, message", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments(tidy, args, message):
    target = tidy / "rule.txt"
    assert_one_line_error(kavrel_cli(*args, "-o", target), message)
    assert list(tidy.iterdir()) == []


def test_npy_is_not_written_to_a_terminal():
    controller, terminal = os.openpty()
    try:
        result = subprocess.run([*MODULE, "5", "--format", "npy"], stdout=terminal, stderr=subprocess.PIPE,
                                timeout=60)
        os.set_blocking(controller, False)
        with pytest.raises(BlockingIOError):
            os.read(controller, 1024)  # nothing reached the screen
    finally:
        os.close(terminal)
        os.close(controller)
    assert result.returncode == 2
    assert result.stderr == (b"kavrel: error: npy is binary and is not written to a terminal: "
                             b"use -o FILE or redirect standard output\n")


def test_progress_without_tqdm_says_how_to_install_it():
    no_tqdm = "import sys; sys.modules['tqdm'] = None; from kavrel._cli import main; sys.exit(main())"
    result = subprocess.run([sys.executable, "-c", no_tqdm, "5", "--progress"], capture_output=True, timeout=60)
    assert_one_line_error(result, "progress bars need tqdm: pip install tqdm")
    assert result.returncode == 2


# --- a reader that goes away ---------------------------------------------------

@pytest.mark.parametrize("fmt", ["table", "json", "npy"])
def test_closed_pipe_ends_quietly(fmt):
    with subprocess.Popen([*MODULE, "1000000", "--format", fmt],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        process.stdout.read(100)
        process.stdout.close()
        stderr = process.stderr.read()
        process.wait(timeout=60)
    assert process.returncode == 0 and stderr == b""


@pytest.mark.skipif(not SCRIPT.exists() or shutil.which("head") is None or shutil.which("bash") is None,
                    reason="needs the kavrel script, head and bash")
def test_pipe_into_head(tmp_path):
    result = subprocess.run(["bash", "-c", f"set -o pipefail; '{SCRIPT}' 1000000 | head -1"],
                            capture_output=True, timeout=60, cwd=tmp_path)
    assert result.returncode == 0 and result.stderr == b""
    x, w = package_rule(1000000)
    assert result.stdout.split() == [repr(float(x[0])).encode(), repr(float(w[0])).encode()]
