"""Rules on any interval, and integration with them."""

from __future__ import annotations

import math
import operator
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

from _kavrel import roots_legendre

FloatArray = npt.NDArray[np.float64]


def _order(n: Any) -> int:
    if isinstance(n, (bool, np.bool_)) or not hasattr(type(n), "__index__"):
        raise TypeError(f"n must be an integer, not {type(n).__name__}")
    order = operator.index(n)
    if order < 0:
        raise ValueError(f"n must be a non-negative integer, got {order}")
    return order


def _interval(a: Any, b: Any) -> tuple[float, float]:
    try:
        a, b = float(a), float(b)
    except (TypeError, ValueError):
        raise TypeError("the interval ends a and b must be real numbers") from None
    if not (math.isfinite(a) and math.isfinite(b)):
        raise ValueError(f"the interval [{a!r}, {b!r}] must have finite ends")
    if a == b:
        raise ValueError(f"the interval [{a!r}, {b!r}] is empty")
    if not math.isfinite(b - a):
        raise ValueError(f"the interval [{a!r}, {b!r}] is too wide for double precision")
    return a, b


def gauss_legendre(n: int, a: float = -1.0, b: float = 1.0) -> tuple[FloatArray, FloatArray]:
    """Nodes and weights of the n-point Gauss-Legendre rule on [a, b].

    Parameters
    ----------
    n : int
        Number of nodes, n >= 0. The rule integrates polynomials of degree up to
        2n - 1 exactly.
    a, b : float
        Ends of the interval, finite and distinct. For b < a the nodes run from
        a down to b and the weights are negative, so that ``w @ f(x)``
        approximates the oriented integral from a to b.

    Returns
    -------
    x, w : ndarray of float64, shape (n,)
        Nodes ``(b - a)/2 * t + (a + b)/2`` and weights ``(b - a)/2 * v``, where
        (t, v) is the rule on [-1, 1] from :func:`roots_legendre`, in the same
        order (ascending when a < b).

    Raises
    ------
    TypeError
        If n is not an integer or a, b are not real numbers.
    ValueError
        If n is negative or too large for any array, an end is not finite, or
        the interval is empty or too wide for double precision.
    MemoryError
        If the rule does not fit in memory.
    """
    n = _order(n)
    a, b = _interval(a, b)
    x, w = _unit_rule(n)
    return _map_to_interval(x, w, a, b)


def _unit_rule(n: int) -> tuple[FloatArray, FloatArray]:
    """roots_legendre(n), with orders that no array could hold reported as such."""
    if n < 2**64:  # the extension takes n as an unsigned 64-bit integer
        try:
            return roots_legendre(n)
        except ValueError:  # beyond the largest possible vector
            pass
    raise ValueError(f"n={n} is too large: no array can hold that many nodes")


def _map_to_interval(x: FloatArray, w: FloatArray, a: float, b: float) -> tuple[FloatArray, FloatArray]:
    """Map a rule on [-1, 1] to [a, b] in place: the arrays are the caller's
    own, so n-sized data is never copied."""
    if (a, b) != (-1.0, 1.0):
        half = (b - a) / 2
        mid = (a + b) / 2
        if not math.isfinite(mid):  # a + b overflows; the halves cannot
            mid = a / 2 + b / 2
        x *= half
        x += mid
        w *= half
    return x, w


def integrate(f: Callable[[FloatArray], Any], a: float, b: float, n: int) -> Any:
    """Integrate f from a to b with the n-point Gauss-Legendre rule.

    Parameters
    ----------
    f : callable
        Vectorised integrand: called once with the array of n nodes, it must
        return an array whose last axis has length n (shape (n,) for a scalar
        integrand, (..., n) for several integrands at once).
    a, b : float
        Ends of the interval, finite and distinct (b < a gives the oriented
        integral, the negative of the one from b to a).
    n : int
        Number of nodes, n >= 1. Exact for polynomials of degree up to 2n - 1.

    Returns
    -------
    float or ndarray
        The estimate, of shape ``f(x).shape[:-1]``.

    Raises
    ------
    ValueError
        If n < 1, the interval is invalid, or f returns an array of the wrong
        shape.

    Examples
    --------
    >>> import numpy as np
    >>> round(integrate(np.exp, 0.0, 1.0, 10), 15)
    1.718281828459045
    """
    n = _order(n)
    if n < 1:
        raise ValueError("n must be at least 1 to integrate")
    x, w = gauss_legendre(n, a, b)
    y = np.asarray(f(x))
    if y.ndim == 0 or y.shape[-1] != n:
        raise ValueError(
            f"f must return an array whose last axis has the {n} nodes; "
            f"it returned shape {y.shape} (is f vectorised?)"
        )
    result = y @ w
    return result.item() if np.ndim(result) == 0 else result
