"""Integration to a tolerance: Gauss-Legendre rules on panels, refined where they disagree.

The work is done by the package's extension (kavrel._native.quad); this module
checks the arguments, converts f's values where they are not a plain float64
array, and words the warnings.
"""

from __future__ import annotations

import math
import numbers
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Literal, Never, overload

import numpy as np

from . import _native
from ._rules import FloatArray, _integer, _real_ends
from ._stream import _Values

DEFAULT_MAX_N = 2**27
_INF = math.inf
FIRST_EVALUATIONS = 8 + 16 + 32 + 1
"""The rules of 8, 16 and 32 nodes that quad starts with on each piece, and a sentinel."""

MOST_PANELS = 2**18

# SciPy's names for quad's arguments, and kavrel's.
_SCIPY_NAMES = {
    "epsabs": "atol",
    "epsrel": "rtol",
    "limit": "max_n (a number of evaluations of f, not of subintervals)",
}


class IntegrationWarning(UserWarning):
    """quad returned an estimate that did not meet the tolerance."""


@dataclass(frozen=True)
class QuadInfo:
    """How quad reached its result.

    Attributes
    ----------
    n : int
        Number of nodes of the rule that gave the returned value, over all
        panels.
    neval : int
        Number of points at which f was evaluated, over all rules.
    converged : bool
        Whether the estimate met the tolerance.
    panels : int
        Number of panels the interval ended in (1 per piece when quad did not
        subdivide).
    subdivided : bool
        Whether quad bisected any panel.
    extrapolated : bool
        Whether the value is the limit of estimates toward an end singularity
        (Wynn's epsilon algorithm) rather than a sum over the panels.
    """

    n: int
    neval: int
    converged: bool
    panels: int = 1
    subdivided: bool = False
    extrapolated: bool = False


@overload
def quad(f: Callable[..., Any], a: float, b: float, *, args: tuple[Any, ...] = ..., rtol: float = ...,
         atol: float = ..., points: Sequence[float] | None = ..., vectorized: bool | None = ...,
         max_n: int = ..., full_output: Literal[False] = ..., **scipy_names: Never) -> tuple[Any, Any]: ...
@overload
def quad(f: Callable[..., Any], a: float, b: float, *, args: tuple[Any, ...] = ..., rtol: float = ...,
         atol: float = ..., points: Sequence[float] | None = ..., vectorized: bool | None = ...,
         max_n: int = ..., full_output: Literal[True], **scipy_names: Never) -> tuple[Any, Any, QuadInfo]: ...
@overload
def quad(f: Callable[..., Any], a: float, b: float, *, args: tuple[Any, ...] = ..., rtol: float = ...,
         atol: float = ..., points: Sequence[float] | None = ..., vectorized: bool | None = ...,
         max_n: int = ..., full_output: bool,
         **scipy_names: Never) -> tuple[Any, Any] | tuple[Any, Any, QuadInfo]: ...


def quad(
    f: Callable[..., Any],
    a: float,
    b: float,
    *,
    args: tuple[Any, ...] = (),
    rtol: float = 1e-12,
    atol: float = 0.0,
    points: Sequence[float] | None = None,
    vectorized: bool | None = None,
    max_n: int = DEFAULT_MAX_N,
    full_output: bool = False,
    **scipy_names: Never,
) -> tuple[Any, Any] | tuple[Any, Any, QuadInfo]:
    """Integrate f from a to b to a tolerance.

    quad estimates the integral by Gauss-Legendre rules on panels, and refines
    the panels where two rules disagree: by raising the order where f is
    smooth or oscillates, by bisection where it is not (jumps, kinks, peaks,
    singularities), and by extrapolation toward a singular end.  The caller
    gives no flag; see Notes for the strategy.

    Parameters
    ----------
    f : callable
        The integrand ``f(x, *args)``.  Vectorised, it takes an array of points
        and returns an array whose last axis runs along them: shape (m,) for m
        points, or (..., m) for several integrands at once; real or complex.
        A scalar integrand, written with :mod:`math` or with ``if`` on x, works
        too: when calling f with an array raises TypeError or ValueError, quad
        calls it with one float at a time (far slower per point).  f is never
        called at a or b, at a break point, or beyond the interval.
    a, b : float
        Ends of the interval, distinct; either may be infinite.  b < a gives
        the oriented integral.  An infinite piece is mapped onto [0, 1) by
        ``x = c + t / (1 - t)``, and the end t = 1 is treated like any other.
    args : tuple, optional
        Extra arguments for f after x; a single value that is not a tuple is
        taken as the one extra argument, as in SciPy.
    rtol, atol : float, optional
        Relative and absolute tolerance, finite and non-negative (SciPy's
        ``epsrel`` and ``epsabs``).  quad stops when the estimated error is at
        most ``max(atol, rtol * |value|)`` for every component of f's values.
        Rounding in the nodes and in f's values limits what rtol can reach: an
        integral small beside the integral of ``|f|`` (an oscillating integrand
        that cancels) needs atol.
    points : sequence of float, optional
        Break points strictly inside the interval where f has a jump, a kink
        or a singularity; quad integrates the pieces between them.  Needed for
        a singularity inside the interval, which quad does not look for.
    vectorized : bool, optional
        True if f takes an array of points, False if it takes one float; by
        default quad finds out at its first call.
    max_n : int, optional
        The most points at which quad evaluates f, at least 1 (default 2**27).
        When a refinement would pass it, quad stops with a warning.
    full_output : bool, optional
        If true, also return a :class:`QuadInfo`.

    Returns
    -------
    value : float, complex or ndarray
        The estimate, of shape ``f(x).shape[:-1]``: a Python float or complex
        for a scalar integrand.
    error : float or ndarray
        Estimated absolute error, per component: the sum of the panels'
        differences between rules and of what quad's checks found (see
        Notes), or the changes seen while extrapolating; never below what quad
        observed, and at least one unit in the last place of the value.
    info : QuadInfo
        Only with ``full_output=True``: the nodes of the final rule ``n``, the
        evaluations of f ``neval``, whether quad ``converged``, the number of
        ``panels``, whether it ``subdivided`` and whether the value was
        ``extrapolated``.

    Raises
    ------
    TypeError
        If f is not callable, or cannot be called either with an array or with
        a float; if a, b, rtol, atol or a point is not a real number, max_n is
        not an integer, vectorized is not a bool or None; or if SciPy's
        ``epsabs``, ``epsrel`` or ``limit`` is given (the message names
        kavrel's argument).
    ValueError
        If the interval is empty, has a NaN end or is too wide, a point is not
        strictly inside it, a tolerance is negative, NaN or infinite, max_n < 1,
        or f returns values of a shape that does not fit the points.

    Warns
    -----
    IntegrationWarning
        If the estimate does not meet the tolerance: max_n was reached, the
        estimates stopped improving at the level of rounding, f changes on a
        scale finer than the doubles near some x, the doubles near a singular
        end are too coarse to place the singularity, or an estimate is not
        finite (f gave nan or inf).  The message says which, and quad returns
        its best estimate and an honest error; ``info.converged`` is False.
        Turn it into an exception with
        ``warnings.simplefilter("error", kavrel.IntegrationWarning)``.

    Notes
    -----
    *First rules.*  Each piece of the interval gets the rules of 8, 16 and 32
    nodes, in one call of f.  When Q8, Q16 and Q32 agree twice within the
    tolerance, Q32 is the answer: an analytic integrand costs one call and 57
    points.  Twice, because an integrand can vanish at the nodes of two rules
    by luck (the nodes of even orders are all different).

    *Refinement.*  Otherwise the panels whose errors add up to more than the
    tolerance are refined, worst first, all in one call of f per round.  A
    panel's error is the difference of its two highest rules.  The order is
    doubled where f crosses its mean at an eighth of the nodes or more (an
    oscillation the rule does not resolve yet) or where the differences fall
    faster than N^-3 per doubling; otherwise the panel is bisected, and its
    halves start at half its order.  Rules of up to 4096 nodes are kept once
    made and placed on each panel from its nearer end, so that nodes beside a
    singular end keep their true distance from it; larger ones are computed
    when needed and summed exactly, a piece at a time, like :func:`integrate`.

    *Traps.*  Two symmetric rules give exactly half the width to a step that
    lies between their middle nodes, and agree; so every rule has a sentinel
    point just off its centre, where f must match the rule's polynomial.
    Between the end of a panel and its outermost node is a strip that no rule
    looks at: where two panels meet, their polynomials carried to the common
    end must agree, and where they do not, f is evaluated two ulps either side
    of it, or the strips count as error until bisection narrows them.  Before
    an answer that needed subdivision is accepted, every panel is sampled at
    least as densely as a rule of 512 nodes samples the whole piece, so that a
    narrow peak far from where refinement went shows (Gander and Gautschi's
    three sech peaks, one 1/8000 wide).  A feature narrower than that which
    no node comes near cannot be seen, by quad or by any method that samples f.

    *Singularities.*  An end panel that keeps being bisected holds an end
    singularity: the totals after each halving form a sequence whose error is
    a sum of geometric terms (x^a gives ``2^-(a+1)`` per halving, log x the
    same times k), and Wynn's epsilon algorithm gives its limit once the rest
    of the interval has settled, as in QUADPACK's QAGS (Piessens et al., 1983).
    Only ends are extrapolated, those of the pieces between points included.
    Extrapolation assumes that f goes on to the end as it did over the last
    halvings.  Where the doubles near an end are coarse (near 1 or pi/2 rather
    than 0) and the last one before it holds more than the tolerance, f there
    must follow the power law the halvings showed, or quad warns: a
    singularity a fraction of an ulp beyond the end (``sqrt(tan(x))`` up to the
    double nearest pi/2) cannot be placed in double precision.

    *Rounding.*  A panel whose rules agree to the rounding of their sums, or
    whose estimates stop improving near that level after they had converged,
    is raised no further; if the tolerance is still not met, quad stops with
    a warning instead of refining on.  ``cos(1e5 x)`` on [-1, 1] at
    ``rtol=1e-10`` asks for 7e-17 of an integral of 7e-7, where rounding 1e5 x
    alone moves f by 1e-11: quad stops after 5.2e5 evaluations.

    *Threads.*  quad computes its rules and sums on the calling thread.  They
    alternate with calls of f, which runs on one thread, so more threads could
    shorten a call little; on a busy machine a parallel region waits for its
    slowest thread, and made ``cos(1e6 x)`` four times slower (136 ms against
    33 ms).  Large rules run without the interpreter lock.

    *Worst case.*  max_n bounds the evaluations.  An integrand that never
    settles (noise, or an oscillation faster than max_n points can follow)
    runs until the next doubling would pass it: ``cos(1e9 x)`` stops after
    6.7e7 evaluations and 3.5 s on one core of a 2.0 GHz Xeon.  Each
    microsecond that f costs per point adds about a minute: lower max_n for a
    costly f.

    Examples
    --------
    >>> import math
    >>> import numpy as np
    >>> value, error, info = quad(np.exp, 0.0, 1.0, full_output=True)
    >>> round(value, 15), info.neval, info.converged
    (1.718281828459045, 57, True)

    A singular end, and an infinite interval:

    >>> value, error, info = quad(lambda x: 1 / np.sqrt(x), 0.0, 1.0, full_output=True)
    >>> round(value, 12), info.extrapolated, info.neval < 2000
    (2.0, True, True)
    >>> value, error = quad(lambda x: np.exp(-x * x), -np.inf, np.inf)
    >>> abs(value - math.sqrt(math.pi)) < 1e-15
    True

    A scalar integrand, and a singularity given as a break point:

    >>> round(quad(math.sin, 0.0, math.pi)[0], 14)
    2.0
    >>> value, error = quad(lambda x: np.log(np.abs(x - 0.3)), 0.0, 1.0, points=[0.3])
    >>> exact = 0.3 * math.log(0.3) + 0.7 * math.log(0.7) - 1
    >>> abs(value - exact) < 1e-12
    True

    A cosine with 160,000 periods; its integral, 3.5e-7, is small beside that
    of its absolute value, so the tolerance is absolute:

    >>> value, error, info = quad(lambda x: np.cos(1e6 * x), 0.0, 1.0, atol=1e-12, full_output=True)
    >>> bool(abs(value - math.sin(1e6) / 1e6) < 1e-12), info.n
    (True, 524288)
    """
    if scipy_names:
        raise _unexpected(scipy_names)
    if not callable(f):
        raise TypeError(f"f must be callable, not {type(f).__name__}")
    # The common case, floats in order, is checked here; everything else by
    # the helpers, which also word the errors.
    if type(a) is float and type(b) is float and a < b and b - a < _INF:
        lo, hi, reverse = a, b, False
    else:
        lo, hi, reverse = _ends(a, b)
    if type(rtol) is not float or type(atol) is not float or not 0.0 <= rtol < _INF or not 0.0 <= atol < _INF:
        rtol, atol = _tolerance("rtol", rtol), _tolerance("atol", atol)
    if type(max_n) is not int or max_n < 1 or max_n > 2**63:
        max_n = _max_evaluations(max_n)
    breaks = [lo, *_points(points, lo, hi), hi]
    calls = _calls(vectorized)
    if type(args) is not tuple:
        args = (args,)

    value, error, tolerance, order, neval, panels, subdivided, extrapolated, status, where = _native.quad(
        f, breaks, reverse, args, rtol, atol, max_n, calls)
    if status != "converged":
        problem = _problem(status, max_n, where, error, tolerance)
        warnings.warn(f"quad did not converge: {problem}", IntegrationWarning, stacklevel=2)
    if full_output:
        info = QuadInfo(n=order, neval=neval, converged=status == "converged", panels=panels,
                        subdivided=subdivided, extrapolated=extrapolated)
        return value, error, info
    return value, error


def _unexpected(names: dict[str, Any]) -> TypeError:
    name = next(iter(names))
    if name in _SCIPY_NAMES:
        return TypeError(f"quad() got SciPy's argument {name!r}: kavrel's quad calls it {_SCIPY_NAMES[name]}")
    return TypeError(f"quad() got an unexpected keyword argument {name!r}")


def _problem(status: str, max_n: int, where: float, error: Any, tolerance: Any) -> str:
    """Why quad stopped short of the tolerance, in one line."""
    if status == "not_finite":
        return "an estimate is not finite: f gave nan or inf at a node"
    if status == "too_few":
        return (f"max_n={max_n} allows too few evaluations to judge convergence "
                f"({FIRST_EVALUATIONS} on each piece at least)")
    excess = np.asarray(error) - np.asarray(tolerance)
    worst = np.unravel_index(np.argmax(np.where(np.isnan(excess), -np.inf, excess)), np.shape(excess))
    gap = (f"the error estimate is {np.asarray(error)[worst]:.2e}, "
           f"the tolerance {np.asarray(tolerance)[worst]:.2e}")
    if status == "budget":
        return f"{gap} after max_n={max_n} evaluations of f; raise max_n or the tolerance"
    if status == "panels":
        return (f"{gap} with {MOST_PANELS} panels, the most quad makes; give break points in points= "
                f"or raise the tolerance")
    if status == "narrow":
        return (f"{gap}: near x = {where!r} the integrand changes faster than panels as narrow as the doubles "
                f"allow can follow (a singularity or a jump there can be given in points=)")
    if status == "unresolved_end":
        return (f"{gap}: f is singular at the end x = {where!r} or within a double of it, and the doubles there "
                f"are too coarse to tell where: the integral over the last one before it exceeds the tolerance")
    return (f"{gap}: the estimates stopped improving at the level that rounding in the nodes and in f's values "
            f"allows; raise rtol or atol")


def _rows(y: Any, m: int) -> tuple[FloatArray, tuple[int, ...], bool]:
    """f's values at m nodes as rows of float64, the real parts of all
    components before their imaginary parts; with the leading shape and
    whether they are complex."""
    values = _Values(y, m)
    parts = values.parts
    rows = np.ascontiguousarray(parts[0] if len(parts) == 1 else np.concatenate(parts), dtype=np.float64)
    return rows, values.shape, values.complex


def _pointwise_rows(values: list[Any], m: int) -> tuple[FloatArray, tuple[int, ...], bool]:
    """The values of f called at m points one at a time, as _rows gives them."""
    try:
        y = np.asarray(values)
    except ValueError:
        raise ValueError("f returned values of different shapes at different points") from None
    return _rows(np.moveaxis(y, 0, -1) if y.ndim > 1 else y, m)


def _ends(a: Any, b: Any) -> tuple[float, float, bool]:
    """The ends in increasing order, and whether they were given the other way."""
    a, b = _real_ends(a, b, "the interval ends a and b must be within the range of doubles or infinite")
    if a < b:
        lo, hi, reverse = a, b, False
    elif b < a:
        lo, hi, reverse = b, a, True
    elif a == b:
        raise ValueError(f"the interval [{a!r}, {b!r}] is empty")
    else:
        raise ValueError(f"the interval [{a!r}, {b!r}] has a NaN end")
    if hi - lo == math.inf and -math.inf < lo and hi < math.inf:
        raise ValueError(f"the interval [{a!r}, {b!r}] is too wide for double precision")
    return lo, hi, reverse


def _points(points: Any, lo: float, hi: float) -> list[float]:
    """The break points, checked, sorted and without repeats."""
    if points is None:
        return []
    if isinstance(points, (str, bytes)) or not hasattr(points, "__iter__"):
        raise TypeError(f"points must be a sequence of real numbers, not {type(points).__name__}")
    found = []
    for point in points:
        if isinstance(point, (bool, np.bool_)) or not isinstance(point, numbers.Real):
            raise TypeError(f"points must be real numbers, not {type(point).__name__}")
        x = float(point)
        if not lo < x < hi:
            raise ValueError(f"points must lie strictly inside the interval [{lo!r}, {hi!r}]; got {x!r}")
        found.append(x)
    breaks = sorted(set(found))
    for left, right in zip([lo, *breaks], [*breaks, hi], strict=True):
        if math.isfinite(left) and math.isfinite(right) and not math.isfinite(right - left):
            raise ValueError(f"the piece [{left!r}, {right!r}] between points is too wide for double precision")
    return breaks


def _calls(vectorized: Any) -> str:
    if vectorized is None:
        return "auto"
    if not isinstance(vectorized, (bool, np.bool_)):
        raise TypeError(f"vectorized must be True, False or None, not {type(vectorized).__name__}")
    return "vectorised" if vectorized else "pointwise"


def _tolerance(name: str, value: Any) -> float:
    if type(value) is float:  # the common case, quickly
        tolerance = value
    elif isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    else:
        tolerance = float(value)
    if not (math.isfinite(tolerance) and tolerance >= 0):
        raise ValueError(f"{name} must be finite and non-negative, got {tolerance!r}")
    return tolerance


def _max_evaluations(value: Any) -> int:
    count = value if type(value) is int else _integer(value, "max_n")
    if count < 1:
        raise ValueError(f"max_n must be at least 1, got {count}")
    return min(count, 2**63)
