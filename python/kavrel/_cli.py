"""kavrel N: print the N-point Gauss-Legendre rule."""

from __future__ import annotations

import argparse
import io
import itertools
import os
import re
import stat
import sys
import tempfile
import time
from collections.abc import Buffer, Iterable, Iterator, Sequence
from typing import Any, NoReturn

import numpy as np

from _kavrel import roots_legendre_brute

from ._rules import _interval, _map_to_interval, _unit_rule

PROG = "kavrel"
FORMATS = ("table", "csv", "json", "npy")
CHUNK = 1 << 16  # nodes formatted at a time, so huge rules stream out


class UsageError(Exception):
    pass


class OutputError(Exception):
    """The rule could not be computed or written."""


class _Parser(argparse.ArgumentParser):
    def __init__(self, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        # argparse takes only -5 and -.5 for negative numbers, so "--interval -1e3 0"
        # and "--interval -inf 0" failed as unknown options. Everything float()
        # reads is a value here (no option looks like a number).
        self._negative_number_matcher = re.compile(r"^-(\.?\d|inf|nan)", re.IGNORECASE)

    def error(self, message: str) -> NoReturn:
        # One line on standard error instead of argparse's usage block.
        raise UsageError(message)


def _parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog=PROG,
        description="Print the nodes and weights of the N-point Gauss-Legendre rule, "
        "one node a line, each double in its shortest round-trip form.",
    )
    p.add_argument("n", metavar="N", help="number of nodes (a non-negative integer)")
    p.add_argument("--interval", nargs=2, metavar=("A", "B"), default=("-1", "1"),
                   help="map the rule to [A, B] (default: -1 1)")
    p.add_argument("--format", choices=FORMATS, default="table",
                   help="table (default), csv, json, or npy (a 2 x N float64 array: x, w)")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="write to FILE instead of standard output (replaced atomically)")
    p.add_argument("--reference", action="store_true",
                   help="use the O(N^2) Newton reference solver instead of the fast rule")
    p.add_argument("--time", action="store_true",
                   help="report the time to compute the rule on standard error")
    return p


def _order(text: str) -> int:
    try:
        n = int(text, 10)
    except ValueError:
        raise UsageError(f"N must be a non-negative integer, got {text!r}") from None
    if n < 0:
        raise UsageError(f"N must be a non-negative integer, got {n}")
    return n


def _bounds(texts: Sequence[str]) -> tuple[float, float]:
    try:
        a, b = (float(t) for t in texts)
    except ValueError:
        raise UsageError(f"interval ends must be numbers, got {' '.join(texts)}") from None
    try:
        return _interval(a, b)
    except ValueError as e:
        raise UsageError(str(e)) from None


def _compute(n: int, reference: bool) -> tuple[np.ndarray, np.ndarray]:
    if reference and n > 2**31 - 1:
        raise UsageError(f"the reference solver takes N up to {2**31 - 1}, got {n}")
    try:
        return roots_legendre_brute(n) if reference else _unit_rule(n)
    except ValueError:  # beyond the largest possible vector
        raise UsageError(f"N={n} is too large: no array can hold that many nodes") from None
    except MemoryError:
        raise OutputError(f"not enough memory for a rule of order {n}") from None


def _lines(x: np.ndarray, w: np.ndarray, template: str) -> Iterator[str]:
    for start in range(0, len(x), CHUNK):
        xs, ws = x[start:start + CHUNK].tolist(), w[start:start + CHUNK].tolist()
        yield "".join([template.format(xi, wi) for xi, wi in zip(xs, ws)])


def _json_array(values: np.ndarray) -> Iterator[str]:
    for start in range(0, len(values), CHUNK):
        yield (", " if start else "") + ", ".join(map(repr, values[start:start + CHUNK].tolist()))


def _render(x: np.ndarray, w: np.ndarray, fmt: str, a: float, b: float) -> Iterator[Buffer]:
    if fmt == "npy":
        # The 2 x N array in C order is the bytes of x followed by those of w:
        # write the header, then both rules straight from their own memory.
        header = io.BytesIO()
        np.lib.format.write_array_header_1_0(
            header, {"descr": np.lib.format.dtype_to_descr(x.dtype), "fortran_order": False,
                     "shape": (2, len(x))})
        yield header.getvalue()
        yield memoryview(np.ascontiguousarray(x)).cast("B")
        yield memoryview(np.ascontiguousarray(w)).cast("B")
        return
    # Chained generators, never lists: the text is made chunk by chunk as it is written.
    if fmt == "table":
        parts: Iterable[str] = _lines(x, w, "{!r:>24} {!r:>24}\n")
    elif fmt == "csv":
        parts = itertools.chain(["x,w\n"], _lines(x, w, "{!r},{!r}\n"))
    else:
        parts = itertools.chain([f'{{"n": {len(x)}, "interval": [{a!r}, {b!r}], "x": ['],
                                _json_array(x), ['], "w": ['], _json_array(w), ["]}\n"])
    for part in parts:
        yield part.encode()


def _file_mode(path: str) -> int:
    """Permission bits of the file being replaced, or those open() gives a new file."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def _write(chunks: Iterable[Buffer], output: str | None) -> None:
    if output is None:
        for chunk in chunks:
            sys.stdout.buffer.write(chunk)
        sys.stdout.buffer.flush()
        return
    try:
        if os.path.exists(output) and not os.path.isfile(output):
            # A device or a pipe: nothing to replace, write straight into it.
            with open(output, "wb") as f:
                for chunk in chunks:
                    f.write(chunk)
            return
        # Write beside the target and rename, so that a failure never leaves a
        # half-written file behind.
        fd, tmp = tempfile.mkstemp(prefix=".kavrel-", dir=os.path.dirname(os.path.abspath(output)))
    except OSError as e:
        raise OutputError(f"cannot write {output}: {e.strerror or e}") from None
    try:
        with os.fdopen(fd, "wb") as f:
            # mkstemp makes the file private (0600); give it the mode the file
            # would have had if written in place.
            os.fchmod(f.fileno(), _file_mode(output))
            for chunk in chunks:
                f.write(chunk)
        os.replace(tmp, output)
    except BaseException as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise OutputError(f"cannot write {output}: {e.strerror or e}") from None
        raise


def run(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    n = _order(args.n)
    a, b = _bounds(args.interval)

    start = time.perf_counter()
    x, w = _compute(n, args.reference)
    elapsed = time.perf_counter() - start

    _write(_render(*_map_to_interval(x, w, a, b), args.format, a, b), args.output)
    if args.time:
        per_node = f", {elapsed / n * 1e9:.2f} ns per node" if n else ""
        solver = "reference solver" if args.reference else "rule"
        print(f"{PROG}: {solver} of order {n} in {elapsed:.6f} s{per_node}", file=sys.stderr)
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    try:
        return run(argv)
    except (UsageError, OutputError) as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 2 if isinstance(e, UsageError) else 1
    except BrokenPipeError:
        # The reader went away (e.g. `kavrel N | head`): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        return 130
