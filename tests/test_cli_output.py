"""Where the command line writes: files replaced atomically, links followed as
the kernel allows, devices, pipes and descriptors written in place, and write
errors reported."""

import os
import stat
import subprocess
import sys
import threading
from pathlib import Path

import pytest
from cli_run import (
    MODULE,
    NOBODY,
    assert_one_line_error,
    kavrel_as,
    kavrel_cli,
    needs_root,
    package_rule,
    parse,
    same_doubles,
    shared_dir,  # noqa: F401 (a fixture)
    tidy,  # noqa: F401 (a fixture)
)

from kavrel import _cli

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


def test_the_umask_is_never_changed(tidy, monkeypatch):
    # Setting it, even for a moment, would give the files other threads make
    # meanwhile the wrong permissions.
    with open("/proc/self/status") as status:
        umask = next(int(line.split()[1], 8) for line in status if line.startswith("Umask:"))

    def changed(mask):
        raise AssertionError("the umask was changed")

    monkeypatch.setattr(os, "umask", changed)
    assert _cli.main(["3", "-o", str(tidy / "rule.txt")]) == 0
    assert stat.S_IMODE((tidy / "rule.txt").stat().st_mode) == 0o666 & ~umask


def test_the_file_is_on_disk_before_the_rename_and_the_rename_after_it(tidy, monkeypatch):
    # After a power cut the file is the old one or the whole new one, never empty.
    events = []
    fsync, replace = os.fsync, os.replace

    def traced_fsync(fd):
        events.append("sync " + ("directory" if stat.S_ISDIR(os.fstat(fd).st_mode) else "file"))
        fsync(fd)

    def traced_replace(*args, **kwargs):
        events.append("rename")
        replace(*args, **kwargs)

    monkeypatch.setattr(os, "fsync", traced_fsync)
    monkeypatch.setattr(os, "replace", traced_replace)
    (tidy / "rule.csv").write_text("old\n")
    assert _cli.main(["3", "--format", "csv", "-o", str(tidy / "rule.csv")]) == 0
    assert events == ["sync file", "rename", "sync directory"]
    assert (tidy / "rule.csv").read_bytes() == RULE_CSV


# --- files of other users ----------------------------------------------------

ROOT = (0, 0)

# (who writes, the old file's owner and mode) -> the new file's owner and mode;
# "nobody" is (uid, gid) of the user nobody, "nobody:root" its uid with group 0.
OWNERS = {
    "root keeps the owner, and so the setuid bits": ("root", "nobody", 0o6755, "nobody", 0o6755),
    "root keeps the owner of a plain file": ("root", "nobody", 0o640, "nobody", 0o640),
    "a new owner drops setuid and setgid": ("nobody", "root", 0o6777, "nobody", 0o777),
    "a new group drops setgid": ("nobody", "nobody:root", 0o6775, "nobody", 0o4775),
}


def owner(name):
    uid, gid = NOBODY
    return {"root": ROOT, "nobody": (uid, gid), "nobody:root": (uid, 0)}[name]


@needs_root
@pytest.mark.parametrize("writer, old_owner, old_mode, new_owner, new_mode", OWNERS.values(), ids=OWNERS.keys())
def test_replacing_keeps_owner_and_mode_where_it_may(shared_dir, writer, old_owner, old_mode, new_owner, new_mode):
    shared_dir.chmod(0o777)  # nobody may make the temporary file here
    target = shared_dir / "rule.csv"
    target.write_text("old\n")
    os.chown(target, *owner(old_owner))
    target.chmod(old_mode)
    result = kavrel_as(owner(writer), 3, "--format", "csv", "-o", target)
    assert result.returncode == 0 and result.stderr == b""
    assert target.read_bytes() == RULE_CSV
    status = target.stat()
    assert (status.st_uid, status.st_gid) == owner(new_owner)
    assert oct(stat.S_IMODE(status.st_mode)) == oct(new_mode)
    assert [p.name for p in shared_dir.iterdir()] == [target.name]


def test_a_file_with_several_hard_links_is_refused(tidy):
    # Replacing it would leave the other names on the old contents.
    target, other = tidy / "rule.csv", tidy / "other-name"
    target.write_text("old\n")
    os.link(target, other)
    result = kavrel_cli(3, "--format", "csv", "-o", target)
    assert_one_line_error(result, f"cannot write {target}: it has 2 hard links, which replacing it would break")
    assert result.returncode == 1
    assert target.read_text() == other.read_text() == "old\n" and target.stat().st_nlink == 2
    assert sorted(p.name for p in tidy.iterdir()) == ["other-name", "rule.csv"]


@pytest.fixture
def protected_symlinks():
    """The kernel's rule against following other users' links in sticky
    world-writable directories, on for the test."""
    setting = Path("/proc/sys/fs/protected_symlinks")
    try:
        before = setting.read_text()
        setting.write_text("1")
    except OSError:
        pytest.skip("fs.protected_symlinks cannot be set here")
    try:
        yield
    finally:
        setting.write_text(before)


@needs_root
@pytest.mark.parametrize("target", ["victim", "missing"], ids=["to a file", "dangling"])
@pytest.mark.parametrize("link_owner", ["nobody", "root"])
def test_links_the_kernel_would_not_follow_are_not_followed(shared_dir, protected_symlinks, target, link_owner):
    # /tmp as an attacker finds it: sticky and world-writable, with a link of
    # theirs to a file of root's. The shell's `> link` is refused; so is -o link.
    shared_dir.chmod(0o1777)
    victim = shared_dir / "victim"
    victim.write_text("secret\n")
    victim.chmod(0o600)
    link = shared_dir / "link"
    link.symlink_to(shared_dir / target)
    os.lchown(link, *owner(link_owner))
    result = kavrel_cli(3, "--format", "csv", "-o", link)
    if link_owner == "root":  # the caller's own link is followed
        assert result.returncode == 0, result.stderr
        assert (shared_dir / target).read_bytes() == RULE_CSV
        return
    assert_one_line_error(result, f"cannot write {link}: Permission denied")
    assert victim.read_text() == "secret\n"
    assert sorted(p.name for p in shared_dir.iterdir()) == ["link", "victim"]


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


# Every name of this process's standard output; $$ is the process's id, as the
# shell that execs kavrel keeps it.
STANDARD_OUTPUT_NAMES = ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1",
                         "/proc/$$/fd/1", "/proc/$$/task/$$/fd/1", "/proc/self/task/$$/fd/1"]


def kavrel_in_shell(*args, **kwargs):
    """kavrel exec'd by a shell, which expands $$ to its process id."""
    command = " ".join(f'"{arg}"' for arg in [*MODULE, *map(str, args)])
    return subprocess.run(["bash", "-c", f"exec {command}"], timeout=60, **kwargs)


@pytest.mark.parametrize("argument", ["-", *STANDARD_OUTPUT_NAMES, "link"])
def test_standard_output_by_name(tidy, argument):
    if argument == "link":
        build(tidy, ["link->/proc/self/fd/1"])
        argument = tidy / "link"
    result = kavrel_in_shell(3, "--format", "csv", "-o", argument, capture_output=True)
    assert result.returncode == 0 and result.stderr == b""
    assert result.stdout == RULE_CSV
    assert not os.path.exists("/dev/stdout") or os.path.islink("/dev/stdout")


@pytest.mark.parametrize("name, fmt, mode", [
    *(("/dev/stdout", fmt, mode) for fmt in ["csv", "npy"] for mode in ["wb", "ab"]),
    *((name, "npy", "wb") for name in STANDARD_OUTPUT_NAMES[1:]),
], ids=lambda v: {"wb": "> file", "ab": ">> file"}.get(v, v))
def test_standard_output_onto_a_file_continues_it(tidy, name, fmt, mode):
    # As the shell opened it: after what is already there, never replacing it.
    target = tidy / "out"
    target.write_bytes(b"before\n")
    with open(target, mode) as stdout:
        if mode == "wb":
            stdout.write(b"before\n")
            stdout.flush()
        result = kavrel_in_shell("7", "--format", fmt, "-o", name, stdout=stdout, stderr=subprocess.PIPE)
        stdout.write(b"after\n")
    assert result.returncode == 0 and result.stderr == b""
    contents = target.read_bytes()
    assert contents.startswith(b"before\n") and contents.endswith(b"after\n")
    assert same_doubles(parse(fmt, contents[len(b"before\n"):-len(b"after\n")]), package_rule(7))
    assert [p.name for p in tidy.iterdir()] == ["out"]


def test_another_process_s_descriptor_is_appended_to(tidy):
    # Its file is neither replaced nor cut short.
    target = tidy / "log"
    with open(target, "wb") as log:
        log.write(b"before\n")
        log.flush()
        inode = os.fstat(log.fileno()).st_ino
        result = kavrel_cli(3, "--format", "csv", "-o", f"/proc/{os.getpid()}/fd/{log.fileno()}")
    assert result.returncode == 0 and result.stderr == b""
    assert target.read_bytes() == b"before\n" + RULE_CSV and target.stat().st_ino == inode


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
    ("a-directory/", "Is a directory"),
    ("read-only/rule.txt", "cannot create a file in {tidy}/read-only: Permission denied"),
])
def test_unwritable_output(tidy, read_only_dir, where, message):
    (tidy / "a-file").write_text("")
    (tidy / "a-directory").mkdir()
    if where.startswith("read-only") and os.access(read_only_dir, os.W_OK):
        pytest.skip("permissions are not enforced for this user (root)")
    before = sorted(p.relative_to(tidy) for p in tidy.rglob("*"))
    assert_one_line_error(kavrel_cli(10, "-o", f"{tidy}/{where}"),
                          f"cannot write {tidy}/{where}: {message.format(tidy=tidy)}")
    assert sorted(p.relative_to(tidy) for p in tidy.rglob("*")) == before


@needs_root
@pytest.mark.parametrize("existing", [False, True], ids=["new file", "writable file"])
def test_a_directory_that_refuses_the_temporary_file_is_named(shared_dir, existing):
    # The file alone may be writable: it is the directory that refuses.
    target = shared_dir / "rule.csv"
    if existing:
        target.write_text("old\n")
        target.chmod(0o666)
    result = kavrel_as(NOBODY, 3, "-o", target)
    assert_one_line_error(result, f"cannot write {target}: cannot create a file in {shared_dir}: Permission denied")
    assert [p.name for p in shared_dir.iterdir()] == ([target.name] if existing else [])


def test_failed_run_leaves_an_existing_output_untouched(tidy):
    target = tidy / "rule.txt"
    target.write_text("keep me\n")
    assert_one_line_error(kavrel_cli(2**64, "-o", target), "too large")
    assert target.read_text() == "keep me\n"
    assert [p.name for p in tidy.iterdir()] == [target.name]


def in_shell(redirections, *args, **kwargs):
    """kavrel with the shell's redirections, e.g. '>&-'."""
    return subprocess.run(["bash", "-c", f'exec "$@" {redirections}', "bash", *MODULE, *map(str, args)],
                          capture_output=True, timeout=60, **kwargs)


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



# Standard error buffered, as on most machines (this one sets PYTHONUNBUFFERED).
BUFFERED = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}

UNWRITABLE_STANDARD_ERROR = {
    "--time": ([5, "--time", "-o", "{tidy}/r.csv"], 0),
    "--progress": ([10**6, "--progress", "--format", "npy", "-o", "{tidy}/r.npy"], 0),
    "--version": (["--version"], 0),
    "a bad order": ([-3], 2),
    "a bad option": ([3, "--nodes"], 2),
    "an unwritable output": ([3, "-o", "{tidy}/missing/r.csv"], 1),
}


def with_standard_error(where, args):
    """kavrel with standard error on /dev/full, or on a pipe nobody reads."""
    if where == "full":
        return in_shell("2>/dev/full", *args, env=BUFFERED).returncode
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run([*MODULE, *args], stdout=subprocess.PIPE, stderr=writer, env=BUFFERED,
                              timeout=60).returncode
    finally:
        os.close(writer)


@pytest.mark.parametrize("args, status", UNWRITABLE_STANDARD_ERROR.values(), ids=UNWRITABLE_STANDARD_ERROR.keys())
@pytest.mark.parametrize("where", ["full", "closed pipe"])
def test_exit_status_whatever_happens_to_standard_error(tidy, args, status, where):
    args = [str(a).format(tidy=tidy) for a in args]
    assert with_standard_error(where, args) == status
    if status == 0 and "-o" in args:
        assert (tidy / Path(args[-1]).name).stat().st_size > 0


def test_exit_status_when_standard_error_goes_with_standard_output_into_head():
    # kavrel 10000000 --progress 2>&1 | head -2
    with subprocess.Popen([*MODULE, str(10**7), "--progress"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=BUFFERED) as process:
        process.stdout.readline()
        process.stdout.readline()
        process.stdout.close()
        process.wait(timeout=60)
    assert process.returncode == 0
