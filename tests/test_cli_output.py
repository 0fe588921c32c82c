"""Where the command line writes: files replaced atomically, links followed,
devices, pipes and standard output written in place, and write errors reported."""

import os
import stat
import subprocess
import sys
import threading

import pytest
from cli_run import (
    MODULE,
    assert_one_line_error,
    kavrel_cli,
    package_rule,
    parse,
    same_doubles,
    tidy,  # noqa: F401 (a fixture)
)

RULE_CSV = b"".join([b"x,w\n"] + [f"{a!r},{b!r}\n".encode() for a, b in zip(*(v.tolist() for v in package_rule(3)))])


@pytest.mark.parametrize("fmt", ["csv", "npy"])  # written in order, and at offsets
def test_output_file(tidy, fmt):
    target = tidy / f"rule.{fmt}"
    result = kavrel_cli(1000, "--format", fmt, "-o", target)
    assert result.returncode == 0 and result.stdout == result.stderr == b""
    assert same_doubles(parse(fmt, target.read_bytes()), package_rule(1000))
    assert [p.name for p in tidy.iterdir()] == [target.name]


def test_output_replaces_an_existing_file_atomically(tidy):
    target = tidy / "rule.csv"
    target.write_text("old contents, longer than the new ones\n" * 1000)
    target.chmod(0o640)
    with open(target, "rb") as reader:  # a reader of the old file keeps seeing it whole
        result = kavrel_cli(3, "--format", "csv", "-o", target)
        assert result.returncode == 0, result.stderr
        assert reader.read().startswith(b"old contents")
    assert target.read_bytes() == RULE_CSV
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert [p.name for p in tidy.iterdir()] == [target.name]


@pytest.mark.parametrize("umask", [0o022, 0o077], ids=oct)
def test_new_output_file_has_the_permissions_of_the_umask(tidy, umask):
    target = tidy / "rule.txt"
    assert kavrel_cli(3, "-o", target, umask=umask).returncode == 0
    assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~umask


# --- links, pipes and devices ----------------------------------------------------

def build(directory, layout):
    """Files ("path:contents"), symbolic links ("path->target") and named pipes ("path|")."""
    for item in layout:
        if "->" in item:
            path, target = item.split("->")
            (directory / path).parent.mkdir(parents=True, exist_ok=True)
            (directory / path).symlink_to(target)
        elif item.endswith("|"):
            os.mkfifo(directory / item[:-1])
        else:
            path, contents = item.split(":")
            (directory / path).parent.mkdir(parents=True, exist_ok=True)
            (directory / path).write_text(contents)


def read_in_background(path):
    """Reads the named pipe `path` to its end in a thread; join() gives the bytes."""
    received = bytearray()

    def read():
        with open(path, "rb") as pipe:
            received.extend(pipe.read())

    thread = threading.Thread(target=read, daemon=True)
    thread.start()

    def join():
        thread.join(timeout=60)
        return bytes(received)

    return join


LINKS = {
    "link to a file": (["tgt:old", "lnk->tgt"], "lnk", "tgt"),
    "dangling link": (["lnk->new.csv"], "lnk", "new.csv"),
    "chain of links": (["sub/tgt:old", "lnk->lnk2", "lnk2->sub/tgt"], "lnk", "sub/tgt"),
    "relative link in a subdirectory": (["tgt:old", "sub/lnk->../tgt"], "sub/lnk", "tgt"),
    "link to a named pipe": (["fifo|", "lnk->fifo"], "lnk", "fifo"),
    "named pipe": (["fifo|"], "fifo", "fifo"),
}


@pytest.mark.parametrize("layout, argument, written", LINKS.values(), ids=LINKS.keys())
def test_output_through_links(tidy, layout, argument, written):
    build(tidy, layout)
    links = {p: os.readlink(p) for p in tidy.rglob("*") if p.is_symlink()}
    target = tidy / written
    received = read_in_background(target) if target.is_fifo() else None
    result = kavrel_cli(3, "--format", "csv", "-o", tidy / argument)
    assert result.returncode == 0 and result.stdout == result.stderr == b"", result.stderr
    assert (received() if received else target.read_bytes()) == RULE_CSV
    assert {p: os.readlink(p) for p in tidy.rglob("*") if p.is_symlink()} == links


def test_link_loop(tidy):
    build(tidy, ["a->b", "b->a"])
    assert_one_line_error(kavrel_cli(3, "-o", tidy / "a"), "Too many levels of symbolic links")
    assert sorted(p.name for p in tidy.iterdir()) == ["a", "b"]


@pytest.mark.parametrize("argument", ["-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "link"])
def test_standard_output_by_name(tidy, argument):
    if argument == "link":
        build(tidy, ["link->/proc/self/fd/1"])
        argument = tidy / "link"
    result = kavrel_cli(3, "--format", "csv", "-o", argument)
    assert result.returncode == 0 and result.stderr == b""
    assert result.stdout == RULE_CSV
    assert not os.path.exists("/dev/stdout") or os.path.islink("/dev/stdout")


@pytest.mark.parametrize("fmt", ["csv", "npy"])
@pytest.mark.parametrize("mode", ["wb", "ab"], ids=["> file", ">> file"])
def test_dev_stdout_onto_a_file_continues_it(tidy, fmt, mode):
    # As the shell opened it: after what is already there, never replacing it.
    target = tidy / "out"
    target.write_bytes(b"before\n")
    with open(target, mode) as stdout:
        if mode == "wb":
            stdout.write(b"before\n")
            stdout.flush()
        result = subprocess.run([*MODULE, "7", "--format", fmt, "-o", "/dev/stdout"], stdout=stdout,
                                stderr=subprocess.PIPE, timeout=60)
        stdout.write(b"after\n")
    assert result.returncode == 0 and result.stderr == b""
    contents = target.read_bytes()
    assert contents.startswith(b"before\n") and contents.endswith(b"after\n")
    assert same_doubles(parse(fmt, contents[len(b"before\n"):-len(b"after\n")]), package_rule(7))


# --- failures --------------------------------------------------------------------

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


def test_failed_run_leaves_an_existing_output_untouched(tidy):
    target = tidy / "rule.txt"
    target.write_text("keep me\n")
    assert_one_line_error(kavrel_cli(2**64, "-o", target), "too large")
    assert target.read_text() == "keep me\n"
    assert [p.name for p in tidy.iterdir()] == [target.name]


def in_shell(redirections, *args):
    """kavrel with the shell's redirections, e.g. '>&-'."""
    return subprocess.run(["bash", "-c", f'exec "$@" {redirections}', "bash", *MODULE, *map(str, args)],
                          capture_output=True, timeout=60)


STANDARD_OUTPUT_FAILURES = {
    "full device": (">/dev/full", [3], "No space left on device"),
    "full device, npy": (">/dev/full", [10**6, "--format", "npy"], "No space left on device"),
    "full device, -o -": (">/dev/full", [3, "-o", "-"], "No space left on device"),
    "full device, --version": (">/dev/full", ["--version"], "No space left on device"),
    "closed": (">&-", [3], "Bad file descriptor"),
    "closed, json": (">&-", [3, "--format", "json"], "Bad file descriptor"),
}


@pytest.mark.parametrize("redirection, args, message", STANDARD_OUTPUT_FAILURES.values(),
                         ids=STANDARD_OUTPUT_FAILURES.keys())
def test_standard_output_failures(redirection, args, message):
    result = in_shell(redirection, *args)
    assert_one_line_error(result, f"kavrel: error: cannot write standard output: {message}")
    assert result.returncode == 1


@pytest.mark.parametrize("redirections", [">&-", "2>&-", ">&- 2>&-"])
def test_closed_standard_streams_do_not_take_over_the_output(tidy, redirections):
    # The file opened for the output must not receive what is meant for a closed
    # standard output or error.
    target = tidy / "rule.csv"
    result = in_shell(redirections, 3, "--format", "csv", "-o", target, "--time", "--progress")
    assert result.returncode == 0
    assert target.read_bytes() == RULE_CSV

