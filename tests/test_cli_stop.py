"""Long work on the command line: stopped by signals without a trace, and
watched through a progress bar in a real terminal."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import uuid

import pytest
from cli_run import MODULE, tidy  # noqa: F401 (a fixture)


def snapshot(directory):
    return {p.name: p.read_bytes() for p in directory.iterdir()}


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.01)


SIGNALS = {
    "SIGINT": (signal.SIGINT, 130, True),
    "SIGTERM": (signal.SIGTERM, 143, False),
    "SIGHUP": (signal.SIGHUP, 129, True),
    "SIGQUIT": (signal.SIGQUIT, 131, False),
    "SIGUSR1": (signal.SIGUSR1, 138, True),
    "SIGUSR2": (signal.SIGUSR2, 140, False),
    "SIGALRM": (signal.SIGALRM, 142, True),
    "SIGRTMIN+3": (signal.SIGRTMIN + 3, 128 + signal.SIGRTMIN + 3, False),
}


@pytest.mark.parametrize("signum, status, existing", SIGNALS.values(), ids=SIGNALS.keys())
def test_signal_stops_a_large_write_without_a_trace(tidy, signum, status, existing):
    target = tidy / "rule.npy"
    if existing:
        target.write_bytes(b"old rule\n")
    before = snapshot(tidy)
    started = time.monotonic()
    with subprocess.Popen([*MODULE, str(10**9), "--format", "npy", "-o", str(target)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        # Under way once its temporary file exists; the signal comes about 1.5 s in.
        wait_for(lambda: any(p.name.startswith(".kavrel-") for p in tidy.iterdir()) or process.poll() is not None,
                 60, "the temporary file")
        time.sleep(max(0.0, started + 1.5 - time.monotonic()))
        process.send_signal(signum)
        sent = time.monotonic()
        stdout, stderr = process.communicate(timeout=60)
        reaction = time.monotonic() - sent
    name = next(name for name, (number, *_) in SIGNALS.items() if number == signum)
    assert process.returncode == status
    assert stdout == b"" and stderr == f"kavrel: stopped by {name}\n".encode()
    assert snapshot(tidy) == before
    assert reaction < 0.5, f"took {reaction:.3f} s to stop"


@pytest.mark.parametrize("args", [
    ["--format", "csv"],  # formatting and writing into a pipe
    ["--reference"],  # inside the O(N^2) solver
], ids=["text to a pipe", "reference solver"])
def test_ctrl_c_stops_other_long_work(args):
    order = "200000" if "--reference" in args else str(10**9)
    with subprocess.Popen([*MODULE, order, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as process:
        if "--reference" in args:
            time.sleep(1.5)
        else:
            process.stdout.read(1 << 20)  # under way
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        # Keep reading: a writer blocked on a full pipe must stop too.
        process.stdout.read()
        process.wait(timeout=60)
        reaction = time.monotonic() - sent
        stderr = process.stderr.read()
    assert process.returncode == 130 and stderr == b"kavrel: stopped by SIGINT\n"
    assert reaction < 0.5, f"took {reaction:.3f} s to stop"


# --- a progress bar in a real terminal -------------------------------------------

class Terminal:
    """A tmux session of its own: a real terminal, whose screen can be read."""

    def __init__(self, width=100, height=12):
        self.server = ["tmux", "-L", f"kavrel-test-{uuid.uuid4().hex[:12]}", "-f", os.devnull]
        self.size = (width, height)

    def run(self, command):
        """Runs the shell command; the screen then shows 'status=N' when it ends."""
        width, height = self.size
        subprocess.run([*self.server, "new-session", "-d", "-x", str(width), "-y", str(height),
                        f"{command}; echo status=$?; sleep 60"], check=True, timeout=30)

    def screen(self):
        return subprocess.run([*self.server, "capture-pane", "-p"], capture_output=True, text=True,
                              timeout=30).stdout

    def keys(self, *keys):
        subprocess.run([*self.server, "send-keys", *keys], check=True, timeout=30)

    def wait_for(self, pattern, timeout=60):
        wait_for(lambda: re.search(pattern, self.screen()), timeout, f"{pattern!r} on the screen")
        return re.search(pattern, self.screen())

    def close(self):
        subprocess.run([*self.server, "kill-server"], capture_output=True, timeout=30)


@pytest.fixture
def terminal():
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")
    terminal = Terminal()
    yield terminal
    terminal.close()


def kavrel_command(*args):
    return shlex.join([*MODULE, *map(str, args)])


BAR = r"kavrel: +(\d+)%\|.*\| +[\d.]+[kMG]?/1\.00G \[\d\d:\d\d<\d\d:\d\d, +[\d.]+[kMG]?node/s\]"


def test_progress_bar_in_a_terminal_for_long_work(terminal):
    # Long enough to be under way whatever the machine: the signal must not
    # reach the shell after the command has ended.
    terminal.run(kavrel_command(10**9, "--format", "npy", "-o", os.devnull))
    bar = terminal.wait_for(BAR)
    assert int(bar[1]) < 100
    terminal.keys("C-c")
    screen = terminal.wait_for(r"status=\d+").group(0)
    assert "status=130" in screen and "Traceback" not in terminal.screen()
    assert "kavrel: stopped by SIGINT" in terminal.screen()


@pytest.mark.parametrize("args", [
    [1000],  # done before a bar would appear
    [10**9, "--no-progress"],
], ids=["short work", "--no-progress"])
def test_no_progress_bar(terminal, args):
    terminal.run(kavrel_command(*args, "--format", "npy", "-o", os.devnull))
    if "--no-progress" in args:
        time.sleep(2.5)
        terminal.keys("C-c")
    terminal.wait_for(r"status=\d+")
    assert "%|" not in terminal.screen() and "node/s" not in terminal.screen()


def test_progress_on_request_where_standard_error_is_not_a_terminal():
    result = subprocess.run([*MODULE, str(10**6), "--format", "npy", "-o", os.devnull, "--progress"],
                            capture_output=True, timeout=60)
    assert result.returncode == 0
    assert re.search(rb"kavrel: 100%\|.*\| 1\.00M/1\.00M \[", result.stderr)


def test_a_bar_that_cannot_be_shown_does_not_stop_the_work(tidy):
    # Standard error is a pipe whose reader has gone: the bar and the report fail
    # to show, the rule is still written whole.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        result = subprocess.run([*MODULE, str(10**6), "--format", "npy", "-o", str(tidy / "r.npy"), "--progress",
                                 "--time"], stdout=subprocess.PIPE, stderr=writer, timeout=60)
    finally:
        os.close(writer)
    assert result.returncode == 0
    assert (tidy / "r.npy").stat().st_size == 128 + 16 * 10**6


# A signal that arrives while an error is being reported, here from inside the
# write of the message itself, must still end the run with its own status.
SIGNAL_DURING_ERROR = r"""
import os, signal, sys
from kavrel import _cli

class Stderr:
    def write(self, text):
        os.kill(os.getpid(), signal.SIGTERM)
        sys.__stderr__.write(text)
    def flush(self):
        sys.__stderr__.flush()

sys.stderr = Stderr()
print(_cli.main(["-5"]), file=sys.__stdout__)
"""


def test_a_signal_while_an_error_is_reported_is_not_a_traceback():
    result = subprocess.run([sys.executable, "-c", SIGNAL_DURING_ERROR], capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"143\n"
    assert b"Traceback" not in result.stderr and result.stderr.endswith(b"kavrel: stopped by SIGTERM\n")


# A signal sent by the process to itself at one step of replacing the file.
SIGNAL_AT_A_STEP = r"""
import os, signal, stat, sys
from kavrel import _cli

step, target = sys.argv[1], sys.argv[2]
fsync, replace = os.fsync, os.replace

def stop():
    os.kill(os.getpid(), signal.SIGTERM)

def traced_fsync(fd):
    if step == ("directory sync" if stat.S_ISDIR(os.fstat(fd).st_mode) else "file sync"):
        stop()
    fsync(fd)

def traced_replace(*args, **kwargs):
    if step == "rename, before the call":
        stop()
    replace(*args, **kwargs)
    if step == "rename, after the call":
        stop()

os.fsync, os.replace = traced_fsync, traced_replace
print(_cli.main(["3", "--format", "csv", "-o", target]))
"""


@pytest.mark.parametrize("step, replaced", [
    ("file sync", False),
    ("rename, before the call", True),
    ("rename, after the call", True),
    ("directory sync", True),
])
def test_a_stop_after_the_rename_has_begun_does_not_undo_the_success(tidy, step, replaced):
    # Once the rename is under way the new file is in place: the run succeeded.
    # Before it, the old file stays and the status says the run was stopped.
    target = tidy / "rule.csv"
    target.write_text("old\n")
    result = subprocess.run([sys.executable, "-c", SIGNAL_AT_A_STEP, step, str(target)], capture_output=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    if replaced:
        assert result.stdout == b"0\n" and result.stderr == b""
        assert target.read_text().startswith("x,w\n-0.7745966692414834,0.5555555555555556\n")
    else:
        assert result.stdout == b"143\n" and result.stderr == b"kavrel: stopped by SIGTERM\n"
        assert target.read_text() == "old\n"
    assert [p.name for p in tidy.iterdir()] == ["rule.csv"]


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_stop_keeps_its_status_when_standard_error_is_full(signum):
    # Standard error buffered, as on most machines (this one sets PYTHONUNBUFFERED).
    env = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
    with open("/dev/full", "wb") as full, subprocess.Popen(
            [*MODULE, str(10**9), "--format", "npy", "-o", os.devnull], stderr=full, env=env) as process:
        time.sleep(1.0)
        process.send_signal(signum)
        process.wait(timeout=60)
    assert process.returncode == 128 + signum


def test_ctrl_c_stops_the_wait_for_a_named_pipe_s_reader(tidy):
    os.mkfifo(tidy / "fifo")
    process = subprocess.Popen([*MODULE, "3", "-o", str(tidy / "fifo")], stderr=subprocess.PIPE)
    try:
        time.sleep(1.0)  # in open(), waiting for a reader
        process.send_signal(signal.SIGINT)
        stderr = process.communicate(timeout=10)[1]
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert process.returncode == 130 and stderr == b"kavrel: stopped by SIGINT\n"
