"""Orders, intervals and whole rules in the package's conventions."""

from __future__ import annotations

import math
import operator
from typing import Any, Literal, overload

import numpy as np
import numpy.typing as npt

import _kavrel
from _kavrel import QuadPair

from . import _native

FloatArray = npt.NDArray[np.float64]

_MAX_ORDER = 2**64 - 1  # the core counts nodes in 64 bits
_MAX_BRUTE_ORDER = 2**31 - 1  # the reference solver counts in 32 bits
_MAX_ARRAY = 2**60 - 1  # the most doubles a vector can hold
_BARYCENTRIC_SLICE = 1 << 20


def _integer(value: Any, name: str) -> int:
    """value as an int, refusing bools, floats and anything without __index__."""
    if isinstance(value, (bool, np.bool_)) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    return operator.index(value)


def _order(n: Any, *, minimum: int = 0, largest: int = _MAX_ORDER) -> int:
    order = _integer(n, "n")
    if order < 0:
        raise ValueError(f"n must be a non-negative integer, got {order}")
    if order < minimum:
        raise ValueError(f"n must be at least {minimum}, got {order}")
    if order > largest:
        raise ValueError(f"n={order} is too large: orders go up to {largest}")
    return order


def _real_ends(a: Any, b: Any, beyond_doubles: str) -> tuple[float, float]:
    """The ends as floats, which must be real numbers (not bools or strings);
    `beyond_doubles` is the message for an integer too large for a double."""
    if type(a) is float and type(b) is float:
        return a, b
    try:
        if any(isinstance(end, (str, bytes, bool, np.bool_)) for end in (a, b)):
            raise TypeError  # float() would take them
        return float(a), float(b)
    except (TypeError, ValueError):
        raise TypeError("the interval ends a and b must be real numbers") from None
    except OverflowError:
        raise ValueError(beyond_doubles) from None


def _interval(a: Any, b: Any, n: int = 0) -> tuple[float, float]:
    """The ends as floats, checked: real numbers (not bools or strings), finite,
    distinct, b - a finite, and at least n doubles strictly between them, so
    that n nodes can be distinct doubles inside."""
    a, b = _real_ends(a, b, "the interval ends a and b must be finite, within the range of doubles")
    if not (math.isfinite(a) and math.isfinite(b)):
        raise ValueError(f"the interval [{a!r}, {b!r}] must have finite ends")
    if a == b:
        raise ValueError(f"the interval [{a!r}, {b!r}] is empty")
    if not math.isfinite(b - a):
        raise ValueError(f"the interval [{a!r}, {b!r}] is too wide for double precision")
    if n:
        _native.check_room(n, a, b)
    return a, b


def _check_fits_an_array(n: int) -> None:
    if n > _MAX_ARRAY:
        raise ValueError(f"n={n} is too large: no array can hold that many nodes")


def _whole_rule(n: int, nodes: str, a: float = -1.0, b: float = 1.0) -> tuple[FloatArray, FloatArray]:
    """The n-point rule from the extension, with orders that no array could hold
    reported as such."""
    _check_fits_an_array(n)
    return _native.rule(n, nodes, a, b)


@overload
def roots_legendre(n: int, mu: Literal[False] = ...) -> tuple[FloatArray, FloatArray]: ...
@overload
def roots_legendre(n: int, mu: Literal[True]) -> tuple[FloatArray, FloatArray, float]: ...
@overload
def roots_legendre(n: int, mu: bool) -> tuple[FloatArray, FloatArray] | tuple[FloatArray, FloatArray, float]: ...


def roots_legendre(n: int, mu: bool = False) -> tuple[FloatArray, FloatArray] | tuple[FloatArray, FloatArray, float]:
    """Nodes and weights of the n-point Gauss-Legendre rule on [-1, 1].

    Parameters
    ----------
    n : int
        Number of nodes, ``0 <= n < 2**60`` (and what memory holds: 16 bytes a
        node). The rule integrates polynomials of degree up to 2n - 1 exactly.
    mu : bool, optional
        If True, also return the sum of the weights, 2.0, as SciPy does.

    Returns
    -------
    x : ndarray of float64, shape (n,)
        The nodes in ascending order, exact mirror images: ``x[i] == -x[n-1-i]``,
        and the centre of an odd order is ``+0.0``.
    w : ndarray of float64, shape (n,)
        The weights, ``w[i] == w[n-1-i]``.
    mu : float
        2.0, the integral of the weight function 1 over [-1, 1]; only if `mu`.

    Notes
    -----
    The positive nodes and all weights are bit for bit those of
    ``_kavrel.roots_legendre`` (node i is ``GLPair(n, n - i)`` with
    ``x = cos(theta)``); the negative nodes are their exact negations, where
    ``_kavrel`` takes the cosine of the reflected angle ``pi - theta`` with pi
    rounded to a double. The arrays are computed once, in O(n) by a parallel
    loop, and handed over without a copy. Ctrl-C stops the computation.

    Examples
    --------
    >>> x, w = roots_legendre(3)
    >>> x[1], x[0] == -x[2], float(w.sum())
    (np.float64(0.0), np.True_, 2.0)
    """
    n = _order(n)
    x, w = _whole_rule(n, "symmetric")
    return (x, w, 2.0) if mu else (x, w)


def gauss_legendre(n: int, a: float = -1.0, b: float = 1.0) -> tuple[FloatArray, FloatArray]:
    """Nodes and weights of the n-point Gauss-Legendre rule on [a, b].

    Parameters
    ----------
    n : int
        Number of nodes, n >= 0. The rule integrates polynomials of degree up to
        2n - 1 exactly.
    a, b : float
        Ends of the interval, finite and distinct, with at least n doubles
        strictly between them. For b < a the nodes run from a down to b and
        the weights are negative, so that ``w @ f(x)`` approximates the
        oriented integral from a to b.

    Returns
    -------
    x, w : ndarray of float64, shape (n,)
        The rule (t, v) of :func:`roots_legendre` mapped to [a, b], in the same
        order (ascending when a < b). Each node is placed from its nearer end,
        ``a + (b - a)/2 * (1 + t)`` or ``b - (b - a)/2 * (1 - t)``, with
        ``1 -+ t`` formed from the node's angle theta as
        ``sin(theta)**2 / (1 + cos(theta))``, which does not cancel: a node's
        distance from its end is accurate to a few ulps however close it lies,
        and no node lies on or outside [a, b]. The centre of an odd order is
        ``(a + b)/2``. The weights are ``v * (b - a)/2``. On [-1, 1] itself
        the rule is that of :func:`roots_legendre`, bit for bit.

    Raises
    ------
    TypeError
        If n is not an integer or a, b are not real numbers.
    ValueError
        If n is negative or too large for any array, an end is not finite, or
        the interval is empty, too wide for double precision, or too narrow
        to hold n distinct doubles.
    MemoryError
        If the rule does not fit in memory.

    Examples
    --------
    >>> x, w = gauss_legendre(2, 0.0, 2.0)
    >>> round(float(w @ x**3), 12)  # exact up to degree 3: the integral of x^3 over [0, 2]
    4.0
    """
    n = _order(n)
    a, b = _interval(a, b, n)
    return _whole_rule(n, "symmetric", a, b)


def gauss_legendre_angles(n: int) -> tuple[FloatArray, FloatArray]:
    """Angles and weights of the n-point Gauss-Legendre rule: nodes ``x = cos(theta)``.

    Near the ends of [-1, 1] the angle holds what the node cannot: from about
    n = 2.3e8 on, the outermost nodes round to exactly -1.0 and 1.0, while
    ``1 - x = 2 sin(theta/2)**2`` and ``1 + x = 2 cos(theta/2)**2`` stay accurate
    to the last bits. Use the angles for integrands singular at an end.

    Parameters
    ----------
    n : int
        Number of nodes, ``0 <= n < 2**60``.

    Returns
    -------
    theta : ndarray of float64, shape (n,)
        The angles in (0, pi), decreasing, at the positions of
        :func:`roots_legendre` (so ``cos(theta)`` ascends): ``theta[i]`` is
        ``GLPair(n, n - i).theta``, the upper half ``pi - theta`` of its mirror
        with pi rounded to a double.
    w : ndarray of float64, shape (n,)
        The weights, bit for bit those of :func:`roots_legendre`.

    Examples
    --------
    >>> import numpy as np
    >>> theta, w = gauss_legendre_angles(20)
    >>> exact = 2 * np.log(2) - 2          # the integral of log(1 - x) over [-1, 1]
    >>> bool(abs(w @ np.log(2 * np.sin(theta / 2) ** 2) - exact) < 0.01)
    True
    """
    n = _order(n)
    return _whole_rule(n, "angles")


def barycentric_weights(n: int) -> FloatArray:
    """Barycentric interpolation weights at the nodes of the n-point rule.

    The weights ``v[j]`` are proportional to ``(-1)**j * sin(theta[j]) * sqrt(w[j])``,
    scaled so that ``max(abs(v)) == 1``. With them, the polynomial of degree
    n - 1 through values ``y[j]`` at the nodes ``x[j]`` of :func:`roots_legendre`
    is evaluated stably by the barycentric formula, for instance by
    :class:`scipy.interpolate.BarycentricInterpolator` ``(x, y, wi=v)``, as
    spectral methods do.

    Parameters
    ----------
    n : int
        Number of nodes, ``0 <= n < 2**60``.

    Returns
    -------
    v : ndarray of float64, shape (n,)
        The weights at the positions of :func:`roots_legendre`, alternating in
        sign, with ``abs(v[j]) == abs(v[n-1-j])``.

    Examples
    --------
    >>> import numpy as np
    >>> x, _ = roots_legendre(30)
    >>> v = barycentric_weights(30)
    >>> t = 0.3                                    # interpolate exp at t
    >>> p = np.sum(v * np.exp(x) / (t - x)) / np.sum(v / (t - x))
    >>> bool(abs(p - np.exp(t)) < 1e-14)
    True
    """
    n = _order(n)
    _check_fits_an_array(n)
    # Memory for v alone: the rule comes a slice at a time, and only its lower
    # half, from the centre on; the upper half mirrors it, so that mirror nodes
    # weigh exactly alike.
    _native.check_memory(8.0 * n, f"an array of {n} barycentric weights")
    v = np.empty(n)
    half = n // 2
    for start in range(half, n, _BARYCENTRIC_SLICE):
        stop = min(n, start + _BARYCENTRIC_SLICE)
        theta, w = _native.rule_slice(n, start, stop, "angles", -1.0, 1.0)
        np.sin(theta, out=v[start:stop])
        v[start:stop] *= np.sqrt(w, out=w)
    v[:half] = v[: n - half - 1 : -1]
    v[1::2] *= -1.0
    if n:
        v /= max(v.max(), -v.min())
    return v


def GLPair(n: int, k: int) -> QuadPair:
    """Node k of the n-point Gauss-Legendre rule, as an angle and a weight.

    Parameters
    ----------
    n : int
        Number of nodes, ``1 <= n <= 2**64 - 1``.
    k : int
        The node, ``1 <= k <= n``; the angle increases with k, so node 1 is the
        one nearest x = +1 and node n the one nearest -1.

    Returns
    -------
    QuadPair
        ``theta`` in radians, ``weight``, and ``x()`` = cos(theta). Nodes past the
        middle of the rule are reflections: node ``n + 1 - k`` has the angle
        ``pi - theta`` (pi rounded to a double) and the very same weight.

    Examples
    --------
    >>> p = GLPair(3, 1)
    >>> round(p.x() ** 2, 15), round(p.weight * 9, 14)     # x = sqrt(3/5), w = 5/9
    (0.6, 5.0)
    """
    order = _order(n, minimum=1)
    index = _integer(k, "k")
    if not 1 <= index <= order:
        raise ValueError(f"k must satisfy 1 <= k <= n={order}, got {index}")
    return _kavrel.GLPair(order, index)


def roots_legendre_brute(n: int) -> tuple[FloatArray, FloatArray]:
    """The n-point Gauss-Legendre rule by Newton's method, as an independent check.

    Each non-negative node is found by Newton's method on the three-term
    recurrence of the Legendre polynomials, at O(n) per step: O(n**2) for the
    rule, against O(n) for :func:`roots_legendre`. Use it to compare, not to
    compute.

    Parameters
    ----------
    n : int
        Number of nodes, ``0 <= n <= 2**31 - 1``.

    Returns
    -------
    x : ndarray of float64, shape (n,)
        The nodes in ascending order, exact mirror images; the centre of an odd
        order is ``+0.0`` (the solver's own last iterate there is below 1e-30).
    w : ndarray of float64, shape (n,)
        The weights.

    Examples
    --------
    >>> x, w = roots_legendre_brute(4)
    >>> t, v = roots_legendre(4)
    >>> bool(np.allclose(x, t, rtol=0, atol=1e-15) and np.allclose(w, v, rtol=1e-14))
    True
    """
    n = _order(n, largest=_MAX_BRUTE_ORDER)
    x, w = _kavrel.roots_legendre_brute(n)
    if n % 2:
        x[n // 2] = 0.0
    return x, w


def _map_to_interval(x: FloatArray, w: FloatArray, a: float, b: float) -> tuple[FloatArray, FloatArray]:
    """Map a rule on [-1, 1] to [a, b] in place, each node from its nearer end as
    gauss_legendre places it: the arrays are the caller's own, so nothing
    n-sized is copied."""
    _native.map_to_interval(x, w, a, b)
    return x, w
