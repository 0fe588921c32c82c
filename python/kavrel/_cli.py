"""kavrel N: write the N-point Gauss-Legendre rule.

The rule is computed and written chunk by chunk, so memory stays bounded for
any N and a signal stops the work within a fraction of a second.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib.util
import io
import os
import re
import signal
import sys
import time
from collections.abc import Callable, Iterator, Sequence
from types import FrameType
from typing import Any, NoReturn, Protocol

import numpy as np
import numpy.typing as npt

from . import _native
from ._output import UNGUARDED, Guard, Output, open_output, plug_standard_streams
from ._progress import INSTALL_HINT, progress_bar
from ._rules import _MAX_BRUTE_ORDER, _MAX_ORDER, _interval, _map_to_interval, roots_legendre_brute
from ._stream import DEFAULT_CHUNK, _mirrored_pieces

__all__ = ["console", "main", "run"]

PROG = "kavrel"
STANDARD_OUTPUT = "standard output"  # in messages
FORMATS = ("table", "csv", "json", "npy")
LARGEST_ORDER = _MAX_ORDER
LARGEST_REFERENCE_ORDER = _MAX_BRUTE_ORDER
# An npy file must fit within the largest file offset, 2**63 - 1 bytes.
_NPY_HEADER = 128
LARGEST_NPY_ORDER = (2**63 - 1 - _NPY_HEADER) // 16
# Nodes computed at a time: memory stays bounded, and each chunk's parallel
# region is long enough to pay for itself (it also checks for signals).
CHUNK = DEFAULT_CHUNK  # 16 MiB of doubles
# Nodes formatted as text at a time, within a chunk: up to 6.5 MB of text, and
# a few hundredths of a second between checks for signals.
TEXT_PIECE = 1 << 17
# (column width, separator) of the formats with one node a line
ROW_LAYOUTS = {"table": (24, " "), "csv": (0, ",")}
# Signals that stop the work: every one whose default action ends the process
# and that comes from outside it. The exit status is 128 plus the signal's
# number. Left to their default: the faults of the process itself (SIGSEGV,
# SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS), after which no Python code can run.
# SIGPIPE and SIGXFSZ never end the process: the interpreter ignores them, so
# that a closed pipe and a file grown too large are errors of the write.
STOP_SIGNALS = (
    signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
    signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT,
    signal.SIGXCPU, signal.SIGABRT, *range(signal.SIGRTMIN, signal.SIGRTMAX + 1),
)

FloatArray = npt.NDArray[np.float64]


class UsageError(Exception):
    """The command line asks for something that cannot be done (status 2)."""


class OutputError(Exception):
    """The rule could not be computed or written (status 1)."""


class Stopped(BaseException):
    """A signal asked the command line to stop."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class ReaderGone(Exception):
    """The reader of the output went away, as `head` does: not an error."""


class _Print(Exception):
    """--help or --version: print this text and stop."""


# --- arguments -----------------------------------------------------------------

class _Parser(argparse.ArgumentParser):
    def __init__(self, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        # argparse takes only -5 and -.5 for negative numbers, so "--interval -1e3 0"
        # and "--interval -inf 0" failed as unknown options. Everything float()
        # reads is a value here (no option looks like a number).
        self._negative_number_matcher = re.compile(r"^-(\.?\d|inf|nan)", re.IGNORECASE | re.ASCII)

    def error(self, message: str) -> NoReturn:
        # One line on standard error instead of argparse's usage block.
        raise UsageError(message)


class _PrintAction(argparse.Action):
    """An option that prints a text (help, version) to standard output; argparse's
    own would print it where a write error could not be reported."""

    def __init__(self, option_strings: Sequence[str], dest: str, text: Callable[[], str],
                 help: str | None = None) -> None:
        super().__init__(option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, nargs=0,
                         help=help)
        self.text = text

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: str | None = None) -> None:
        raise _Print(self.text())


def _version() -> str:
    from . import __version__

    return f"{PROG} {__version__}\n"


def _parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog=PROG, add_help=False,
        description="Write the nodes and weights of the N-point Gauss-Legendre rule, "
        "one node a line, each double in its shortest round-trip form. Rules of any "
        "size are streamed in chunks; Ctrl-C stops at once, leaving no half-written file.",
    )
    p.add_argument("-h", "--help", action=_PrintAction, text=p.format_help,
                   help="show this help and exit")
    p.add_argument("n", metavar="N", help="number of nodes (an integer from 0 to 2**64 - 1)")
    p.add_argument("--interval", nargs=2, metavar=("A", "B"), default=("-1", "1"),
                   help="map the rule to [A, B] (default: -1 1)")
    p.add_argument("--format", choices=FORMATS, default="table",
                   help="table (default), csv, json, or npy (a 2 x N float64 array: x, w)")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="write to FILE, replaced atomically once complete, keeping its owner and "
                   "mode; a FILE with more than one hard link is refused ('-' is standard output)")
    p.add_argument("--reference", action="store_true",
                   help="use the O(N^2) Newton reference solver instead of the fast rule")
    p.add_argument("--time", action="store_true",
                   help="report the time to compute the rule and the total time on standard error")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="show a progress bar on standard error (default: when it is a "
                   "terminal and the work takes more than a second; needs tqdm)")
    p.add_argument("--version", action=_PrintAction, text=_version, help="show the version and exit")
    return p


# What a command line takes for numbers: ASCII only, without the Unicode
# digits, underscores and surrounding blanks that int() and float() accept.
_INTEGER = re.compile(r"[+-]?[0-9]+", re.ASCII)
_REAL = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[+-]?[0-9]+)?|inf|infinity|nan)",
                   re.ASCII | re.IGNORECASE)


def _order(text: str) -> int:
    if not _INTEGER.fullmatch(text):
        raise UsageError(f"N must be a non-negative integer, got {text!r}")
    n = int(text, 10)
    if n < 0:
        raise UsageError(f"N must be a non-negative integer, got {n}")
    if n > LARGEST_ORDER:
        raise UsageError(f"N={n} is too large: the largest order is 2**64 - 1 = {LARGEST_ORDER}")
    return n


def _bounds(texts: Sequence[str], n: int) -> tuple[float, float]:
    if not all(_REAL.fullmatch(t) for t in texts):
        raise UsageError(f"interval ends must be numbers, got {' '.join(texts)}")
    a, b = (float(t) for t in texts)
    try:
        return _interval(a, b, n)
    except ValueError as e:
        raise UsageError(str(e)) from None


# --- signals -------------------------------------------------------------------

def _signal_name(signum: int) -> str:
    try:
        return signal.Signals(signum).name
    except ValueError:  # a real-time signal
        return f"SIGRTMIN+{signum - signal.SIGRTMIN}"


class _Signals:
    """The signals of STOP_SIGNALS stop the work by raising Stopped.

    A stop raises only while `released`, that is while the work runs; outside
    it, and while `held` within it, a stop waits, so that a temporary file is
    never made without its cleanup running, and the handling of an error is
    never cut short. After the first signal later ones are ignored, so that
    the cleanup runs to its end. Once the `final` step has run (the rename
    that puts the file in place) the work has succeeded, and signals are
    ignored.
    """

    def __init__(self) -> None:
        self.received: int | None = None
        self._holds = 1
        self._done = False
        self._previous: dict[int, Any] = {}

    def install(self) -> None:
        for signum in STOP_SIGNALS:
            # A signal ignored from the start (nohup, background jobs) stays ignored.
            if signal.getsignal(signum) is not signal.SIG_IGN:
                self._previous[signum] = signal.signal(signum, self._handle)

    def uninstall(self) -> None:
        for signum, handler in self._previous.items():
            signal.signal(signum, handler)

    def _handle(self, signum: int, frame: FrameType | None) -> None:
        if self.received is None and not self._done:
            self.received = signum
            if not self._holds:
                raise Stopped(signum)

    @contextlib.contextmanager
    def released(self) -> Iterator[None]:
        self._holds -= 1
        try:
            if self.received is not None and not self._holds:
                raise Stopped(self.received)
            yield
        finally:
            self._holds += 1

    @contextlib.contextmanager
    def held(self) -> Iterator[None]:
        self._holds += 1
        try:
            yield
        finally:
            self._holds -= 1
        if self.received is not None and not self._holds:
            raise Stopped(self.received)

    @contextlib.contextmanager
    def final(self) -> Iterator[None]:
        self._holds += 1
        try:
            if self.received is not None:
                raise Stopped(self.received)
            yield
            self._done = True
            self.received = None  # it came while the step ran: too late to stop it
        finally:
            self._holds -= 1


# --- progress ------------------------------------------------------------------

class _Bar(Protocol):
    def update(self, count: int) -> object: ...


class _Advisory:
    """A stream for the bar that never fails: a bar that cannot be shown (standard
    error closed, or read by a pipe that went away) must not stop the work."""

    def __init__(self, stream: Any) -> None:
        self._stream = stream

    def write(self, text: str) -> None:
        with contextlib.suppress(OSError, ValueError):
            self._stream.write(text)

    def flush(self) -> None:
        with contextlib.suppress(OSError, ValueError):
            self._stream.flush()

    def __getattr__(self, name: str) -> Any:
        return getattr(self._stream, name)


def _progress(total: int, wanted: bool | None) -> Any:
    """A bar on standard error counting `total` nodes, as a context manager.

    By default (wanted is None) it is shown when standard error is a terminal,
    and appears only once the work has taken a second; then a missing tqdm
    just means no bar.
    """
    shown = sys.stderr is not None and (sys.stderr.isatty() if wanted is None else wanted)
    try:
        return progress_bar(total, shown, desc=PROG, file=_Advisory(sys.stderr),
                            delay=1.0 if wanted is None else 0.0)
    except ImportError:
        return progress_bar(total, False)


# --- the rule, chunk by chunk ----------------------------------------------------

class _Rule:
    """The n-point rule on [a, b] in the package's convention (nodes exactly
    antisymmetric, centre +0.0), handed out in pieces of consecutive positions.

    `seconds` is the time spent computing it. `passes` is how many times the
    writer goes through the rule; the bar advances by the rule's nodes in all.
    """

    def __init__(self, n: int, a: float, b: float, reference: bool) -> None:
        self.n, self.a, self.b = n, a, b
        self.seconds = 0.0
        self.bar: _Bar = progress_bar(n, False)
        self.passes = 1
        self._visited = 0
        self._whole: tuple[FloatArray, FloatArray] | None = None
        if reference:
            began = time.perf_counter()
            try:
                x, w = roots_legendre_brute(n)
            except MemoryError:
                raise OutputError(f"not enough memory for a rule of order {n}") from None
            self._whole = _map_to_interval(x, w, a, b)
            self.seconds = time.perf_counter() - began

    def runs(self) -> Iterator[tuple[int, FloatArray, FloatArray]]:
        """(start, x, w) for runs of positions that together cover the rule once,
        in any order: a run of the negative half comes with its mirror image,
        whose nodes the same evaluations of the formula give, at half the cost
        of consecutive pieces."""
        if self._whole is not None:
            yield from self.pieces(CHUNK)
            return
        for start, stop, second_start, second_stop in _mirrored_pieces(self.n, CHUNK):
            began = time.perf_counter()
            try:
                x, w = _native.rule_runs(self.n, start, stop, second_start, second_stop, "symmetric",
                                         self.a, self.b)
            except MemoryError:
                raise OutputError("not enough memory for a chunk of the rule") from None
            self.seconds += time.perf_counter() - began
            first = stop - start
            yield start, x[:first], w[:first]
            yield second_start, x[first:], w[first:]
            self.bar.update(len(x))

    def pieces(self, size: int) -> Iterator[tuple[int, FloatArray, FloatArray]]:
        """(start, x, w) for positions [start, start + len(x)), in order, at most
        `size` nodes each; the rule is computed CHUNK nodes at a time."""
        for start in range(0, self.n, CHUNK):
            stop = min(start + CHUNK, self.n)
            began = time.perf_counter()
            if self._whole is not None:
                x, w = self._whole[0][start:stop], self._whole[1][start:stop]
            else:
                try:
                    x, w = _native.rule_slice(self.n, start, stop, "symmetric", self.a, self.b)
                except MemoryError:
                    raise OutputError("not enough memory for a chunk of the rule") from None
            self.seconds += time.perf_counter() - began
            for at in range(0, stop - start, size):
                xs, ws = x[at:at + size], w[at:at + size]
                yield start + at, xs, ws
                # The piece has been written.
                count = len(xs)
                reached = (self._visited + count) // self.passes
                self.bar.update(reached - self._visited // self.passes)
                self._visited += count


def _npy_header(n: int) -> bytes:
    header = io.BytesIO()
    np.lib.format.write_array_header_1_0(
        header, {"descr": np.lib.format.dtype_to_descr(np.dtype(np.float64)), "fortran_order": False,
                 "shape": (2, n)})
    return header.getvalue()


def _write_npy(rule: _Rule, out: Output) -> None:
    # The 2 x N array in C order: the header, the bytes of x, then those of w.
    header = _npy_header(rule.n)
    if out.positioned:
        out.write_at(header, 0)
        x_at, w_at = len(header), len(header) + 8 * rule.n
        for start, x, w in rule.runs():
            out.write_at(x, x_at + 8 * start)
            out.write_at(w, w_at + 8 * start)
        return
    # A stream cannot go back: write all of x, then compute the rule again for w.
    out.write(header)
    for row in (0, 1):
        for _, *xw in rule.pieces(CHUNK):
            out.write(xw[row])


def _write_rows(rule: _Rule, out: Output, fmt: str) -> None:
    width, separator = ROW_LAYOUTS[fmt]
    if fmt == "csv":
        out.write(b"x,w\n")
    for _, x, w in rule.pieces(TEXT_PIECE):
        out.write(_native.format_rows(x, w, width, separator))


def _write_json(rule: _Rule, out: Output) -> None:
    out.write(f'{{"n": {rule.n}, "interval": [{rule.a!r}, {rule.b!r}], "x": ['.encode())
    for row, after in ((0, b'], "w": ['), (1, b"]}\n")):
        for start, *xw in rule.pieces(TEXT_PIECE):
            if start:
                out.write(b", ")
            out.write(_native.format_list(xw[row], ", "))
        out.write(after)


def _passes(fmt: str, out: Output) -> int:
    """How many times writing `fmt` to `out` goes through the rule."""
    return 2 if fmt == "json" or (fmt == "npy" and not out.positioned) else 1


def _write(rule: _Rule, out: Output, fmt: str) -> None:
    if fmt == "npy":
        _write_npy(rule, out)
    elif fmt == "json":
        _write_json(rule, out)
    else:
        _write_rows(rule, out, fmt)


# --- the command ---------------------------------------------------------------

def _say(message: str) -> None:
    """One line on standard error, if there is one that can be written."""
    if sys.stderr is not None:
        with contextlib.suppress(OSError, ValueError):
            print(f"{PROG}: {message}", file=sys.stderr, flush=True)


@contextlib.contextmanager
def _writing(name: str) -> Iterator[None]:
    """Failures to write the output as OutputError, or ReaderGone for a closed pipe."""
    try:
        yield
    except BrokenPipeError:
        raise ReaderGone() from None
    except OSError as e:
        raise OutputError(f"cannot write {name}: {e.strerror or e}") from None


def run(argv: Sequence[str] | None = None, signals: _Signals | None = None) -> int:
    """The command line without its handling of errors and signals; see main."""
    began = time.perf_counter()
    guard: Guard = UNGUARDED if signals is None else signals
    try:
        args = _parser().parse_args(argv)
    except _Print as shown:
        with _writing(STANDARD_OUTPUT), open_output(None, guard) as out:
            out.write(str(shown).encode())
        return 0
    n = _order(args.n)
    a, b = _bounds(args.interval, n)
    if args.format == "npy" and n > LARGEST_NPY_ORDER:
        raise UsageError(f"N={n} is too large for an npy file: at most {LARGEST_NPY_ORDER} nodes")
    if args.reference and n > LARGEST_REFERENCE_ORDER:
        raise UsageError(f"the reference solver takes N up to {LARGEST_REFERENCE_ORDER}, got {n}")
    if args.progress and importlib.util.find_spec("tqdm") is None:
        raise UsageError(INSTALL_HINT)

    name = STANDARD_OUTPUT if args.output in (None, "-") else args.output
    with _writing(name), open_output(args.output, guard) as out:
        if args.format == "npy" and out.isatty():
            raise UsageError("npy is binary and is not written to a terminal: "
                             "use -o FILE or redirect standard output")
        # After the output is known to be writable: the reference solver may
        # take minutes.
        rule = _Rule(n, a, b, args.reference)
        rule.passes = _passes(args.format, out)
        with _progress(n, args.progress) as rule.bar:
            _write(rule, out, args.format)

    if args.time:
        per_node = f", {rule.seconds / n * 1e9:.2f} ns per node" if n else ""
        solver = "reference solver" if args.reference else "rule"
        _say(f"{solver} of order {n} in {rule.seconds:.6f} s{per_node}; "
             f"{time.perf_counter() - began:.6f} s in all with writing")
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status.

    0 on success, and when the reader of standard output went away
    (``kavrel N | head``); 1 when the rule could not be computed or written; 2
    for a bad command line; 128 plus the signal's number when a signal such as
    SIGINT, SIGTERM or SIGHUP stopped it. Errors and stops are one line on
    standard error, and no half-written file is ever left behind.
    """
    plug_standard_streams()
    signals = _Signals()
    signals.install()
    try:
        try:
            with signals.released():
                status = run(argv, signals)
        except Stopped:
            status = 1
        except ReaderGone:
            status = 0
        except (UsageError, OutputError) as e:
            status = 2 if isinstance(e, UsageError) else 1
            if signals.received is None:
                _say(f"error: {e}")
        if signals.received is not None:
            _say(f"stopped by {_signal_name(signals.received)}")
            status = 128 + signals.received
    finally:
        signals.uninstall()
    return status


def _flush_standard_streams() -> bool:
    """Whether what is left in the buffers of standard output and error could
    be written."""
    flushed = True
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            try:
                stream.flush()
            except (OSError, ValueError):
                flushed = False
    return flushed


def console() -> NoReturn:
    """The kavrel command: main() on the process's arguments, then exit."""
    status = main()
    # A message that standard error refused stays in its buffer, and the
    # interpreter, failing to flush it at exit, would end with its own status
    # 120 in place of ours; a stop has cleaned up and said everything, and the
    # interpreter's teardown alone can take a tenth of a second.
    if not _flush_standard_streams() or status > 128:
        os._exit(status)
    sys.exit(status)
