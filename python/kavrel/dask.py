"""Rules and integrals as Dask collections, for any Dask scheduler or cluster.

Every node of a rule can be computed on its own, so a rule of any order splits
into blocks that workers compute from four numbers each (n, the block's first
and last position, and the interval): the task graph never holds node data, and
a graph for n = 10**12 is small. Integrals travel between workers as exact
partial sums, which merge without rounding, so the result has the bits of
:func:`kavrel.integrate` however the rule is split and whatever the number of
workers.

This module needs the optional dependencies dask and distributed::

    pip install 'kavrel[dask]'
"""

from __future__ import annotations

import math
import operator
from collections.abc import Callable
from typing import Any

import numpy as np

try:
    import dask.array as da
    from dask.base import tokenize
    from dask.delayed import Delayed
    from dask.highlevelgraph import HighLevelGraph
except ImportError:  # pragma: no cover - exercised without the extra only
    raise ImportError("kavrel.dask needs dask: pip install 'kavrel[dask]'") from None

from . import _native
from ._rules import _interval, _order
from ._stream import (
    DEFAULT_CHUNK,
    _accumulate,
    _chunk_size,
    _integration_arguments,
    _mirrored_pieces,
    _plain_pieces,
    _result,
)

__all__ = ["gauss_legendre", "integrate"]

_LARGEST = 2**62  # Dask counts positions in 64-bit signed integers
_MERGE_FAN_IN = 8


def _blocks(n: int, chunks: Any) -> tuple[int, ...]:
    if n > _LARGEST:
        raise ValueError(f"n={n} is too large for a Dask array: at most {_LARGEST}")
    if isinstance(chunks, (bool, np.bool_)) or (
            isinstance(chunks, (int, float, np.integer, np.floating)) and not chunks >= 1):
        raise ValueError(f"chunks must be a positive number of nodes, 'auto' or a tuple of block sizes, got {chunks!r}")
    try:
        (sizes,) = da.core.normalize_chunks(chunks, shape=(n,), dtype=np.float64)  # type: ignore[no-untyped-call]
    except (TypeError, ValueError) as e:
        reason = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
        raise ValueError(f"chunks {chunks!r} do not split a rule of {n} nodes: {reason}") from None
    if any(size < 0 for size in sizes):
        raise ValueError(f"chunks {chunks!r} do not split a rule of {n} nodes: a block size is negative")
    return tuple(int(s) for s in sizes)


def _starts(sizes: tuple[int, ...]) -> list[tuple[int, int]]:
    bounds, start = [], 0
    for size in sizes:
        bounds.append((start, start + size))
        start += size
    return bounds


def _rule_block(n: int, start: int, stop: int, a: float, b: float) -> tuple[Any, Any]:
    return _native.rule_slice(n, start, stop, "symmetric", a, b)


def gauss_legendre(n: int, a: float = -1.0, b: float = 1.0, *, chunks: Any = "auto") -> tuple[da.Array, da.Array]:
    """The n-point Gauss-Legendre rule on [a, b] as two Dask arrays.

    Each block is computed, where and when Dask runs it, as a slice of the rule
    (:func:`kavrel.rule_slice`); computed, the arrays have the bits of
    :func:`kavrel.gauss_legendre`. The graph holds only the numbers that define
    each block.

    Parameters
    ----------
    n : int
        Number of nodes, ``0 <= n <= 2**62``.
    a, b : float
        Ends of the interval, finite and distinct.
    chunks : int, tuple of int or 'auto', optional
        Nodes per block, as for any Dask array: a block size, the sizes of all
        blocks, or 'auto' (Dask's ``array.chunk-size``, 2**24 nodes by default).

    Returns
    -------
    x, w : dask.array.Array of float64, shape (n,)
        The nodes and the weights, with the same blocks. A block of both is
        computed once, when either needs it.

    Examples
    --------
    >>> import kavrel.dask
    >>> x, w = kavrel.dask.gauss_legendre(10**12, chunks=10**10)  # nothing computed yet
    >>> x.numblocks
    (100,)
    >>> x, w = kavrel.dask.gauss_legendre(10**7, chunks=10**6)
    >>> round(float(w.sum().compute()), 12)
    2.0
    """
    n = _order(n)
    a, b = _interval(a, b, n)
    sizes = _blocks(n, chunks)
    token = tokenize(n, a, b, sizes)
    rule_name = f"kavrel-rule-{token}"
    rule_layer: dict[Any, Any] = {(rule_name, i): (_rule_block, n, start, stop, a, b)
                  for i, (start, stop) in enumerate(_starts(sizes))}
    arrays = []
    for part, label in ((0, "x"), (1, "w")):
        name = f"kavrel-{label}-{token}"
        layer: dict[Any, Any] = {(name, i): (operator.getitem, (rule_name, i), part) for i in range(len(sizes))}
        graph = HighLevelGraph({rule_name: rule_layer, name: layer}, {rule_name: set(), name: {rule_name}})
        arrays.append(da.Array(graph, name, (sizes,), dtype=np.float64,  # type: ignore[no-untyped-call]
                               meta=np.empty((0,), np.float64)))
    return arrays[0], arrays[1]


class _Integrand:
    """f and its extra arguments, one object in the graph that tasks share."""

    def __init__(self, f: Callable[..., Any], args: tuple[Any, ...]) -> None:
        self.f, self.args = f, args


def _block_sums(integrand: _Integrand, n: int, a: float, b: float, mirrored: bool, start: int, stop: int,
                chunk: int) -> Any:
    """The exact sums of one task: the negative-half positions [start, stop) with
    their mirror images, or the positions [start, stop) themselves."""
    pieces = _mirrored_pieces(n, chunk, start, stop) if mirrored else _plain_pieces(start, stop, chunk)
    return _accumulate(integrand.f, integrand.args, n, a, b, pieces)


def _tasks(n: int, chunks: Any) -> list[tuple[bool, int, int]]:
    """What each task integrates.  Block sizes given one by one are taken as
    they are; a block size (or 'auto') is met by runs of the negative half with
    their mirror images, which cost half as much."""
    sizes = _blocks(n, chunks)
    if isinstance(chunks, tuple):
        # Empty blocks add nothing; n >= 1 leaves at least one task.
        return [(False, start, stop) for start, stop in _starts(sizes) if start < stop]
    half, side = n // 2, max(1, sizes[0] // 2)
    return [(True, first, min(half, first + side)) for first in range(0, half, side)] or [(True, 0, 0)]


def _merge(*parts: Any) -> Any:
    # Into a new accumulator: the inputs are results of other tasks, which a
    # scheduler may hand to more than one consumer.
    first, kind = parts[0]
    sums = _native.ExactSums(first.rows)
    for other, other_kind in parts:
        if other_kind != kind:
            raise ValueError(
                f"f returned values of different kinds in different blocks: {kind} and {other_kind}")
        sums.merge(other)
    return sums, kind


def _finish(part: Any) -> Any:
    return _result(*part)


def integrate(
    f: Callable[..., Any], a: float, b: float, n: int, *, args: tuple[Any, ...] = (), chunks: Any = "auto",
    chunk: int = DEFAULT_CHUNK,
) -> Delayed:
    """Integrate f from a to b with the n-point Gauss-Legendre rule, lazily, on Dask.

    Every block of the rule is integrated where Dask runs it, as an exact
    partial sum; the partial sums are merged in a tree without rounding, and
    rounded once at the end. ``.compute()`` therefore gives the bits of
    :func:`kavrel.integrate` ``(f, a, b, n)``, whatever the blocks and the
    number of workers.

    Parameters
    ----------
    f : callable
        Vectorised integrand ``f(x, *args)``, as for :func:`kavrel.integrate`;
        it must be picklable to reach other processes (lambdas are, through
        cloudpickle).
    a, b : float
        Ends of the interval, finite and distinct.
    n : int
        Number of nodes, ``1 <= n <= 2**62``.
    args : tuple, optional
        Extra arguments for f.
    chunks : int, tuple of int or 'auto', optional
        Nodes per task, as for :func:`gauss_legendre`. A block size (or 'auto')
        gives each task a run of the negative half with its mirror image, whose
        nodes come from the same evaluations of the formula; block sizes given
        one by one are taken as runs of the rule as they are.
    chunk : int, optional
        Nodes per call of f within a block (default 2**20), which bounds a
        worker's memory.

    Returns
    -------
    dask.delayed.Delayed
        Computes to the estimate: a float, complex or ndarray, as
        :func:`kavrel.integrate` returns it.

    Examples
    --------
    >>> import numpy as np, kavrel, kavrel.dask
    >>> lazy = kavrel.dask.integrate(np.cos, -1.0, 1.0, 10**6, chunks=300_000)
    >>> lazy.compute() == kavrel.integrate(np.cos, -1.0, 1.0, 10**6)
    True
    """
    a, b, n, args = _integration_arguments(f, a, b, n, args)
    size = _chunk_size(chunk)
    tasks = _tasks(n, chunks)
    token = tokenize(f, args, n, a, b, tasks, size)
    name = f"kavrel-integrate-{token}"
    integrand_key = f"kavrel-integrand-{token}"
    layer: dict[Any, Any] = {integrand_key: _Integrand(f, args)}
    level = [(name, 0, i) for i in range(len(tasks))]
    for key, (mirrored, start, stop) in zip(level, tasks):
        layer[key] = (_block_sums, integrand_key, n, a, b, mirrored, start, stop, size)
    depth = 0
    while len(level) > 1:  # a tree of merges, so that no task waits on thousands
        depth += 1
        merged = []
        for i in range(math.ceil(len(level) / _MERGE_FAN_IN)):
            key = (name, depth, i)
            layer[key] = (_merge, *level[i * _MERGE_FAN_IN:(i + 1) * _MERGE_FAN_IN])
            merged.append(key)
        level = merged
    final = (name, "value")
    layer[final] = (_finish, level[0])
    return Delayed(final, HighLevelGraph({name: layer}, {name: set()}), layer=name)  # type: ignore[no-untyped-call]
