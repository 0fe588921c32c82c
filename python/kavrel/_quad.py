"""Integration to a tolerance: Gauss-Legendre rules of doubling order."""

from __future__ import annotations

import math
import numbers
import warnings
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Literal, overload

import numpy as np

from ._rules import _integer, _interval
from ._stream import integrate

START_ORDER = 8
DEFAULT_MAX_N = 2**27


class IntegrationWarning(UserWarning):
    """quad returned an estimate that did not meet the tolerance."""


@dataclass(frozen=True)
class QuadInfo:
    """How quad reached its result.

    Attributes
    ----------
    n : int
        Order of the rule that gave the returned value.
    neval : int
        Number of points at which f was evaluated, over all orders.
    converged : bool
        Whether the estimates met the tolerance.
    """

    n: int
    neval: int
    converged: bool


@overload
def quad(f: Callable[..., Any], a: float, b: float, *, args: tuple[Any, ...] = ..., rtol: float = ...,
         atol: float = ..., max_n: int = ..., full_output: Literal[False] = ...) -> tuple[Any, Any]: ...
@overload
def quad(f: Callable[..., Any], a: float, b: float, *, args: tuple[Any, ...] = ..., rtol: float = ...,
         atol: float = ..., max_n: int = ..., full_output: Literal[True]) -> tuple[Any, Any, QuadInfo]: ...
@overload
def quad(f: Callable[..., Any], a: float, b: float, *, args: tuple[Any, ...] = ..., rtol: float = ...,
         atol: float = ..., max_n: int = ..., full_output: bool) -> tuple[Any, Any] | tuple[Any, Any, QuadInfo]: ...


def quad(
    f: Callable[..., Any],
    a: float,
    b: float,
    *,
    args: tuple[Any, ...] = (),
    rtol: float = 1e-12,
    atol: float = 0.0,
    max_n: int = DEFAULT_MAX_N,
    full_output: bool = False,
) -> tuple[Any, Any] | tuple[Any, Any, QuadInfo]:
    """Integrate f from a to b to a tolerance, choosing the order of the rule.

    quad computes Gauss-Legendre estimates Q_8, Q_16, Q_32, ... of doubling
    order with :func:`integrate` until they settle, and returns the last one.
    For an integrand analytic near [a, b] the error falls geometrically once
    the order passes the number of oscillations of f over the interval, and a
    rule of any order costs O(n) time and bounded memory, so integrands that
    oscillate millions of times are within reach.

    Parameters
    ----------
    f : callable
        Vectorised integrand ``f(x, *args)``: called with an array of nodes, it
        returns an array whose last axis runs along them, shape (m,) for m
        nodes or (..., m) for several integrands at once; real or complex.
        For large orders it is called once per chunk of nodes (see
        :func:`integrate`). The nodes lie strictly inside the interval, so f
        need not be defined at its ends.
    a, b : float
        Ends of the interval, finite and distinct; b < a gives the oriented
        integral. An infinite end is a ValueError whose message gives a
        substitution onto a finite interval.
    args : tuple, optional
        Extra arguments for f after x; a single value that is not a tuple is
        taken as the one extra argument, as in SciPy.
    rtol, atol : float, optional
        Relative and absolute tolerance, finite and non-negative. Two
        successive estimates agree when ``|Q_2n - Q_n| <= max(atol, rtol *
        |Q_2n|)`` for every component of f's values. The rounding of the
        nodes and of f's values makes estimates differ by about the machine
        epsilon (2.2e-16) times the integral of ``|f|``, and by more where f
        varies quickly: relative tolerances near the epsilon, or integrals
        small beside that of ``|f|`` (an oscillating integrand that cancels),
        need a suitable atol.
    max_n : int, optional
        Largest order quad may use, at least 1 (default 2**27, see Notes).
        The orders are ``8 * 2**k <= max_n``, or max_n alone when it is below
        8; convergence needs three of them, so max_n >= 32.
    full_output : bool, optional
        If true, also return a :class:`QuadInfo`.

    Returns
    -------
    value : float, complex or ndarray
        The last estimate, of shape ``f(x).shape[:-1]``: a Python float or
        complex for a scalar integrand.
    error : float or ndarray
        Estimated absolute error, per component: the difference of the last
        two estimates, and at least one unit in the last place of the value;
        infinite when max_n allowed one estimate only.
    info : QuadInfo
        Only with ``full_output=True``: the final order ``n``, the number of
        evaluations of f ``neval`` (points, over all orders) and whether quad
        ``converged``. It is a frozen dataclass rather than a dict: its fields
        are attributes with types and documentation, checked by type checkers
        and editors, and it cannot be altered by mistake.

    Raises
    ------
    TypeError
        If f is not callable, a or b is not a real number, rtol or atol is not
        a real number (bool included), or max_n is not an integer.
    ValueError
        If the interval has an infinite or NaN end, is empty or is too wide, a
        tolerance is negative, NaN or infinite, max_n < 1, or f returns an
        array of the wrong shape.

    Warns
    -----
    IntegrationWarning
        If the estimates have not agreed twice in a row at order max_n, or an
        estimate is not finite (f gave nan or inf at a node: quad stops at
        once). quad then returns the last estimate and its error, and
        ``info.converged`` is False. Turn it into an exception with
        ``warnings.simplefilter("error", kavrel.IntegrationWarning)``.

    Notes
    -----
    The first order, 8, integrates polynomials up to degree 15 exactly and
    costs next to nothing; each later order doubles the one before, so all
    orders together cost about twice the last one.

    Agreement of two estimates can be luck: an integrand that vanishes at the
    nodes of two rules, or whose values there cancel by symmetry, gives the
    same wrong value at both orders. quad therefore asks for agreement twice
    in a row: Q_n agrees with Q_2n and Q_2n with Q_4n, and Q_4n is returned;
    the third rule has other nodes, and a fault that it does not share shows.
    The price is two doublings past the first accurate order.

    Once the convergence is geometric, the error of Q_4n is far below the
    reported ``|Q_4n - Q_2n|``, which is roughly the error of Q_2n. Where it is
    algebraic, at an end-point singularity such as that of ``1 / sqrt(x)``, the
    difference of two estimates falls like a power of n and about equals or,
    for the slowest, understates the error of the last; the error returned is
    never below that difference.

    The default max_n, 2**27, bounds a call to 2.7e8 evaluations. The worst
    case is an integrand whose estimates never agree, which runs to the end:
    ``1 / sqrt(x)`` on [0, 1] takes 4 s, and an f that costs 33 ns a point
    12 s, on two cores of a 2.0 GHz Xeon
    (``benchmarks/bench_quad.py --worst-case``). Each microsecond that f
    costs per point adds about 270 s: lower max_n for a costly f.

    Examples
    --------
    >>> import math
    >>> import numpy as np
    >>> value, error, info = quad(np.exp, 0.0, 1.0, full_output=True)
    >>> round(value, 15), info
    (1.718281828459045, QuadInfo(n=32, neval=56, converged=True))

    A cosine with 160,000 periods; its integral, 3.5e-7, is small beside that
    of its absolute value, so the tolerance is absolute:

    >>> value, error, info = quad(lambda x: np.cos(1e6 * x), 0.0, 1.0, atol=1e-12, full_output=True)
    >>> bool(abs(value - math.sin(1e6) / 1e6) < 1e-12), info.n
    (True, 1048576)
    """
    if not callable(f):
        raise TypeError(f"f must be callable, not {type(f).__name__}")
    a, b = _finite_interval(a, b)
    rtol = _tolerance("rtol", rtol)
    atol = _tolerance("atol", atol)
    max_n = _max_order(max_n)
    if not isinstance(args, tuple):
        args = (args,)

    n = min(START_ORDER, max_n)
    value = np.asarray(integrate(f, a, b, n, args=args))
    evaluations = n
    error: Any = np.full(value.shape, math.inf)
    tolerance: Any = None
    agreements = 0  # in a row
    problem = None
    while agreements < 2:
        if not np.all(np.isfinite(value)):
            problem = f"the estimate of order {n} is not finite: f gave nan or inf at a node"
            break
        if 2 * n > max_n:
            problem = _no_agreement(max_n, n, agreements, error, tolerance)
            break
        n *= 2
        previous = value
        value = np.asarray(integrate(f, a, b, n, args=args))
        evaluations += n
        with np.errstate(over="ignore", invalid="ignore"):
            error = np.abs(value - previous)
            tolerance = np.maximum(atol, rtol * np.abs(value))
        agreements = agreements + 1 if np.all(error <= tolerance) else 0

    if problem is not None:
        warnings.warn(f"quad did not converge: {problem}", IntegrationWarning, stacklevel=2)
    with np.errstate(invalid="ignore"):
        error = np.fmax(error, np.spacing(np.abs(value)))
    result: tuple[Any, Any] = (_plain(value), _plain(error))
    if full_output:
        info = QuadInfo(n=n, neval=evaluations, converged=problem is None)
        return (*result, info)
    return result


def _no_agreement(max_n: int, n: int, agreements: int, error: Any, tolerance: Any) -> str:
    """Why the estimates up to order n did not settle, in one line."""
    if n < 4 * START_ORDER:
        return f"max_n={max_n} allows too few orders to judge convergence (8, 16 and 32 at least)"
    if agreements == 1:
        return (f"the estimates of orders {n // 2} and {n} agree, those before did not; "
                f"raise max_n={max_n} to confirm")
    with np.errstate(invalid="ignore"):
        worst = np.unravel_index(np.argmax(error - tolerance), np.shape(error))
    return (f"the estimates of orders {n // 2} and {n} differ by {error[worst]:.2e}, more than "
            f"the tolerance {tolerance[worst]:.2e}; raise max_n={max_n} or the tolerance")


def _plain(array: Any) -> Any:
    """A Python scalar for a 0-d result, the array otherwise."""
    return array.item() if np.ndim(array) == 0 else array


def _finite_interval(a: Any, b: Any) -> tuple[float, float]:
    try:
        if isinstance(a, (str, bytes)) or isinstance(b, (str, bytes)):
            raise TypeError
        ends = float(a), float(b)
    except (TypeError, ValueError):
        return _interval(a, b)  # which says what is wrong
    if any(map(math.isinf, ends)) and not any(map(math.isnan, ends)) and ends[0] != ends[1]:
        raise ValueError(f"quad needs a finite interval, not [{a!r}, {b!r}]; {_substitution(*ends)}")
    return _interval(a, b)


def _substitution(a: float, b: float) -> str:
    """How to map an interval with an infinite end onto a finite one, keeping
    its orientation."""
    if math.isinf(a) and math.isinf(b):
        change, jacobian, t = "x = t / (1 - t**2)", " * (1 + t**2) / (1 - t**2)**2", (-1, 1)
    else:
        end = b if math.isinf(a) else a
        sign = "+" if math.inf in (a, b) else "-"
        change, jacobian, t = f"x = {end!r} {sign} t / (1 - t)", " / (1 - t)**2", (0, 1)
    start, stop = t if a < b else t[::-1]
    return f"substitute {change} and integrate f(x){jacobian} from t = {start} to {stop}"


def _tolerance(name: str, value: Any) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    tolerance = float(value)
    if not (math.isfinite(tolerance) and tolerance >= 0):
        raise ValueError(f"{name} must be finite and non-negative, got {tolerance!r}")
    return tolerance


def _max_order(value: Any) -> int:
    order = _integer(value, "max_n")
    if order < 1:
        raise ValueError(f"max_n must be at least 1, got {order}")
    return order
