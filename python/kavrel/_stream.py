"""Rules in parts: slices, chunks, and integration that streams through a rule."""

from __future__ import annotations

from collections.abc import Callable, Iterable, Iterator
from typing import Any

import numpy as np

from . import _native
from ._progress import progress_bar
from ._rules import FloatArray, _integer, _interval, _order

DEFAULT_CHUNK = 1 << 20
"""Nodes per chunk when a rule is streamed: 24 MiB of nodes, weights and values."""

_WHOLE_RULE_UP_TO = 1 << 22
"""integrate() uses the rule whole, calling f once, up to this order."""


def _chunk_size(chunk: Any) -> int:
    size = _integer(chunk, "chunk")
    if size < 1:
        raise ValueError(f"chunk must be a positive number of nodes, got {size}")
    return size


def rule_slice(n: int, start: int, stop: int, a: float = -1.0, b: float = 1.0) -> tuple[FloatArray, FloatArray]:
    """Nodes and weights at positions ``start`` to ``stop`` of the n-point rule on [a, b].

    The slice has exactly the bits of ``gauss_legendre(n, a, b)[0][start:stop]``
    and ``[1][start:stop]``, but costs time and memory for ``stop - start``
    nodes only, whatever n is: any part of a rule of any order up to
    ``2**64 - 1`` can be computed on its own, on any machine.

    Parameters
    ----------
    n : int
        Number of nodes of the rule, ``0 <= n <= 2**64 - 1``.
    start, stop : int
        The positions, ``0 <= start <= stop <= n``; position i holds the node
        that :func:`gauss_legendre` puts there (ascending when a < b). An empty
        slice is allowed.
    a, b : float
        Ends of the interval, finite and distinct.

    Returns
    -------
    x, w : ndarray of float64, shape (stop - start,)

    Raises
    ------
    TypeError
        If n, start or stop is not an integer, or a, b are not real numbers.
    ValueError
        If the bounds are not ``0 <= start <= stop <= n``, or the interval is
        invalid.
    MemoryError
        If the slice does not fit in memory.

    Examples
    --------
    >>> x, w = rule_slice(10**15, 5 * 10**14 - 1, 5 * 10**14 + 1)  # the middle of a huge rule
    >>> bool(x[0] == -x[1]), bool(w[0] == w[1])
    (True, True)
    """
    order = _order(n)
    first, last = _integer(start, "start"), _integer(stop, "stop")
    if not 0 <= first <= last <= order:
        raise ValueError(f"rule_slice needs 0 <= start <= stop <= n, got start={first}, stop={last}, n={order}")
    a, b = _interval(a, b, order)
    return _native.rule_slice(order, first, last, "symmetric", a, b)


def rule_chunks(
    n: int, a: float = -1.0, b: float = 1.0, *, chunk: int = DEFAULT_CHUNK, progress: bool = False
) -> Iterator[tuple[FloatArray, FloatArray]]:
    """The n-point rule on [a, b] as consecutive chunks of at most `chunk` nodes.

    Each chunk is computed when the iteration asks for it, so only one exists
    at a time on the library's side: memory stays O(chunk) for any n. Joined,
    the chunks are :func:`gauss_legendre` ``(n, a, b)`` to the bit.

    Parameters
    ----------
    n : int
        Number of nodes, ``0 <= n <= 2**64 - 1``.
    a, b : float
        Ends of the interval, finite and distinct.
    chunk : int, optional
        Largest number of nodes in a chunk (default 2**20).
    progress : bool, optional
        Show a progress bar in nodes (needs tqdm).

    Yields
    ------
    x, w : ndarray of float64
        The nodes and weights of the next positions, in order.

    Examples
    --------
    >>> sum(len(x) for x, w in rule_chunks(10, chunk=4))
    10
    >>> [len(x) for x, w in rule_chunks(10, chunk=4)]
    [4, 4, 2]
    """
    order = _order(n)
    a, b = _interval(a, b, order)
    size = _chunk_size(chunk)
    bar = progress_bar(order, progress)  # checked now, not at the first next()
    return _chunks(order, a, b, size, bar)


def _chunks(n: int, a: float, b: float, size: int, bar: Any) -> Iterator[tuple[FloatArray, FloatArray]]:
    with bar:
        for start in range(0, n, size):
            stop = min(n, start + size)
            yield _native.rule_slice(n, start, stop, "symmetric", a, b)
            bar.update(stop - start)


def _rows(y: Any, m: int) -> Any:
    """y as rows of m values: a view where its strides allow (a free
    np.broadcast_to stays free), else a copy, weighed against the memory first."""
    lead = [(size, stride) for size, stride in zip(y.shape[:-1], y.strides[:-1]) if size != 1]
    if y.size and any(outer != size * inner for (_, outer), (size, inner) in zip(lead, lead[1:])):
        _native.check_memory(float(y.nbytes), f"a copy of f's values, of shape {y.shape},")
    return y.reshape(-1, m)


def _as_float64(values: Any) -> Any:
    """values as float64 for the exact sums, converted only if need be, after the
    memory for the copy has been weighed."""
    if values.dtype != np.float64:
        _native.check_memory(8.0 * values.size, f"a float64 copy of f's values, of shape {values.shape},")
    return np.asarray(values, dtype=np.float64)


class _Values:
    """An integrand's values over m nodes, as float64 rows for the exact sums."""

    def __init__(self, y: Any, m: int) -> None:
        y = np.asarray(y)
        if y.dtype.kind not in "biufc":
            raise TypeError(
                f"f must return real or complex numbers; it returned an array of dtype {y.dtype}")
        if y.ndim == 0:  # a constant: the same value at every node
            y = np.broadcast_to(y, (m,))
        if y.shape[-1] != m:
            raise ValueError(
                f"f must return an array whose last axis has the {m} nodes; "
                f"it returned shape {y.shape} (is f vectorised?)")
        self.shape = y.shape[:-1]
        self.complex = y.dtype.kind == "c"
        flat = _rows(y, m)
        if self.complex:
            parts = [flat.real, flat.imag]
        else:
            parts = [flat]
        self.parts = [_as_float64(p) for p in parts]
        self.rows = sum(len(p) for p in self.parts)

    def kind(self) -> tuple[tuple[int, ...], bool]:
        return self.shape, self.complex


Piece = tuple[int, int, int, int]
"""Positions [start, stop) of a rule, then [second_start, second_stop)."""


def _plain_pieces(start: int, stop: int, size: int) -> Iterator[Piece]:
    """[start, stop) in runs of `size` positions."""
    for first in range(start, stop, size):
        yield first, min(stop, first + size), 0, 0


def _mirrored_pieces(n: int, size: int, low: int = 0, high: int | None = None) -> Iterator[Piece]:
    """The negative-half positions [low, high) of the n-point rule, each run
    with its mirror image, at most `size` nodes a piece; the share that reaches
    the middle takes the centre along.  The nodes of a run and its mirror come
    from the same formula evaluations, so a piece costs half what two runs of
    one half would."""
    half = n // 2
    high = half if high is None else high
    if size < 2:
        yield from _plain_pieces(low, n - low if high == half else high, size)
        if high != half:
            yield from _plain_pieces(n - high, n - low, size)
        return
    side = size // 2
    for first in range(low, high, side):
        last = min(high, first + side)
        if last == half and n - 2 * first <= size:
            yield first, n - first, 0, 0  # across the middle, in one run
            return
        yield first, last, n - last, n - first
    if high == half and n % 2:
        yield half, half + 1, 0, 0


def _accumulate(
    f: Callable[..., Any], args: tuple[Any, ...], n: int, a: float, b: float, pieces: Iterable[Piece],
    sums: Any = None, kind: Any = None, bar: Any = None,
) -> tuple[Any, Any]:
    """Adds w_i * f(x_i) exactly over the positions of the pieces, calling f once a piece.

    Returns the exact sums and the kind of f's values (their leading shape and
    whether they are complex), which every piece must share.
    """
    for start, stop, second_start, second_stop in pieces:
        x, w = _native.rule_runs(n, start, stop, second_start, second_stop, "symmetric", a, b)
        m = len(x)
        values = _Values(f(x, *args), m)
        if sums is None:
            sums, kind = _native.ExactSums(values.rows), values.kind()
        elif values.kind() != kind:
            raise ValueError(
                f"f returned values of shape {values.shape + (m,)} for the nodes from position {start}, "
                f"unlike before (leading shape {kind[0]}, complex={kind[1]})")
        # x, w and the values stay until the next piece's arrays exist: the
        # allocator then hands their memory on instead of returning it to the
        # system and faulting it in again, which would cost a tenth more.
        _add(sums, w, values)
        if bar is not None:
            bar.update(m)
    return sums, kind


def _add(sums: Any, w: FloatArray, values: _Values) -> None:
    row = 0
    for part in values.parts:
        sums.add(w, part, row)
        row += len(part)


def _result(sums: Any, kind: tuple[tuple[int, ...], bool]) -> Any:
    """The rounded sums in the shape of f's values: a Python scalar for a scalar f."""
    shape, is_complex = kind
    total = sums.values()
    if is_complex:
        # From the parts: re + 1j * im would turn an infinite im into a NaN real
        # part, as (0 + 1j) * inf has one.
        half = len(total) // 2
        parts = total
        total = np.empty(half, dtype=np.complex128)
        total.real = parts[:half]
        total.imag = parts[half:]
    total = total.reshape(shape)
    return total.item() if total.ndim == 0 else total


def _integration_arguments(
    f: Callable[..., Any], a: Any, b: Any, n: Any, args: Any
) -> tuple[float, float, int, tuple[Any, ...]]:
    """The checked interval, order and extra arguments of an integral; a lone
    extra argument that is not a tuple is passed as one, as SciPy does."""
    if not callable(f):
        raise TypeError(f"f must be callable, not {type(f).__name__}")
    order = _order(n, minimum=1)
    a, b = _interval(a, b, order)
    return a, b, order, args if isinstance(args, tuple) else (args,)


def integrate(
    f: Callable[..., Any], a: float, b: float, n: int, *, args: tuple[Any, ...] = (),
    chunk: int | None = None, progress: bool = False,
) -> Any:
    """Integrate f from a to b with the n-point Gauss-Legendre rule.

    The result is the sum of ``w[i] * f(x[i])`` taken exactly, every product
    included, and rounded once to the nearest double: it does not depend on
    how the rule is split, and it keeps the bits where ordinary summation loses
    them to cancellation.

    Parameters
    ----------
    f : callable
        Vectorised integrand ``f(x, *args)``: called with an array of nodes, it
        returns an array whose last axis runs along the nodes (shape ``(m,)``
        for m nodes, ``(..., m)`` for several integrands at once), or a scalar,
        which stands for the same value at every node. Real or complex values;
        integers are taken as float64.
    a, b : float
        Ends of the interval, finite and distinct (b < a gives the oriented
        integral, the negative of the one from b to a).
    n : int
        Number of nodes, ``1 <= n <= 2**64 - 1``. Exact for polynomials of degree
        up to 2n - 1.
    args : tuple, optional
        Extra arguments for f, as in :func:`scipy.integrate.fixed_quad`.
    chunk : int, optional
        Stream through the rule in chunks of at most this many nodes, calling f
        once per chunk; memory then stays O(chunk) for any n. By default the
        rule is used whole, with one call of f, up to n = 2**22, and streamed in
        chunks of 2**20 nodes beyond. A chunk holds nodes of the negative half
        together with their mirror images, whose nodes come from the same
        evaluations of the formula, so streaming costs no more than the whole
        rule.
    progress : bool, optional
        Show a progress bar in nodes (needs tqdm).

    Returns
    -------
    float, complex or ndarray
        The estimate, of shape ``f(x).shape[:-1]``; a Python float (or complex)
        for a scalar integrand.

    Raises
    ------
    TypeError
        If f is not callable, returns no numbers, or an argument has the wrong
        type.
    ValueError
        If n < 1, the interval is invalid, chunk < 1, or f returns an array of
        the wrong shape.

    Examples
    --------
    >>> import numpy as np
    >>> round(integrate(np.exp, 0.0, 1.0, 10), 15)
    1.718281828459045
    >>> integrate(lambda x, k: x**k, 0.0, 1.0, 3, args=(4,))   # exact: 1/5
    0.2
    """
    a, b, order, args = _integration_arguments(f, a, b, n, args)
    size = _chunk_size(chunk) if chunk is not None else None
    bar = progress_bar(order, progress)
    if size is None and order <= _WHOLE_RULE_UP_TO:
        pieces: Iterable[Piece] = [(0, order, 0, 0)]
    else:
        pieces = _mirrored_pieces(order, size or DEFAULT_CHUNK)
    with bar:
        sums, kind = _accumulate(f, args, order, a, b, pieces, bar=bar)
    return _result(sums, kind)
