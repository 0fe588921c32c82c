"""kavrel.quad: integration to a tolerance, adaptive where it must be."""

import doctest
import importlib.util
import math
import re
import sys
import warnings
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest
from numpy.polynomial import Legendre, Polynomial

import kavrel
import kavrel._quad
from kavrel import IntegrationWarning, integrate, quad
from kavrel._quad import QuadInfo

RTOL = 1e-10


def within(value, exact, rtol=0.0, atol=0.0):
    return abs(value - exact) <= max(atol, rtol * abs(exact))


def test_docstring_examples():
    result = doctest.testmod(kavrel._quad, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0
    assert result.failed == 0


def test_warning_class_is_a_user_warning_exported_by_the_package():
    assert issubclass(IntegrationWarning, UserWarning)
    assert kavrel.IntegrationWarning is kavrel._quad.IntegrationWarning
    assert kavrel.quad is kavrel._quad.quad


# --- every class of integrand at rtol=1e-10 --------------------------------------------

C = 1 / math.sqrt(3)  # an irrational place for breaks and singularities

CLASSES = [
    # name, f, a, b, exact, options (honest: the error estimate bounds the error made)
    ("exp", np.exp, 0.0, 1.0, math.e - 1, {"honest": True}),
    ("1/sqrt(x) at an end", lambda x: 1 / np.sqrt(x), 0.0, 1.0, 2.0, {"honest": True}),
    ("x^-0.9 at an end", lambda x: x**-0.9, 0.0, 1.0, 10.0, {"honest": True}),
    ("log x at an end", np.log, 0.0, 1.0, -1.0, {"honest": True}),
    ("1/sqrt(1 - x) at the end 1", lambda x: 1 / np.sqrt(1 - x), 0.0, 1.0, 2.0, {"honest": True}),
    ("step at 1/sqrt(3)", lambda x: np.where(x > C, 1.0, 0.0), 0.0, 1.0, 1 - C, {}),
    ("kink at 1/sqrt(3)", lambda x: np.abs(x - C), 0.0, 1.0, (C**2 + (1 - C) ** 2) / 2, {}),
    ("log|x - c| with points", lambda x: np.log(np.abs(x - C)), 0.0, 1.0,
     C * math.log(C) + (1 - C) * math.log(1 - C) - 1, {"points": [C], "honest": True}),
    ("1/sqrt|x - c| with points", lambda x: 1 / np.sqrt(np.abs(x - C)), 0.0, 1.0,
     2 * (math.sqrt(C) + math.sqrt(1 - C)), {"points": [C], "honest": True}),
    ("e^-x on [0, inf)", lambda x: np.exp(-x), 0.0, math.inf, 1.0, {"honest": True}),
    ("e^-x^2 on (-inf, inf)", lambda x: np.exp(-x * x), -math.inf, math.inf, math.sqrt(math.pi), {"honest": True}),
    ("1/(1 + x^2) on [0, inf)", lambda x: 1 / (1 + x * x), 0.0, math.inf, math.pi / 2, {"honest": True}),
    ("x^-2 on [1, inf)", lambda x: 1 / (x * x), 1.0, math.inf, 1.0, {"honest": True}),
    ("e^x on (-inf, 0], reversed", np.exp, 0.0, -math.inf, -1.0, {"honest": True}),
    # The integral, 3.5e-7, cancels: relative 1e-10 of it lies below the
    # rounding of 1e6 x in the nodes, so the tolerance is absolute.
    ("cos(1e6 x)", lambda x: np.cos(1e6 * x), 0.0, 1.0, math.sin(1e6) / 1e6, {"atol": 1e-13}),
    ("cos(1e5 x^2)", lambda x: np.cos(1e5 * x * x), 0.0, 1.0, 0.001981842417776872, {}),
]


@pytest.mark.parametrize("name, f, a, b, exact, options", CLASSES, ids=[c[0] for c in CLASSES])
def test_every_class_of_integrand_meets_the_tolerance(name, f, a, b, exact, options):
    options = {"rtol": RTOL, **options}
    honest = options.pop("honest", False)
    value, error, info = quad(f, a, b, full_output=True, **options)
    tolerance = max(options.get("atol", 0.0), RTOL * abs(exact))
    assert info.converged
    assert abs(value - exact) <= tolerance
    assert error <= tolerance
    # Where the rules' differences are the whole error (not rounding in f, not
    # a step's position between nodes), the estimate is never below it.
    if honest:
        assert abs(value - exact) <= max(error, 4 * math.ulp(exact))


@pytest.mark.parametrize("f, exact", [
    (lambda x: 1 / np.sqrt(x), 2.0),
    (np.log, -1.0),
    (lambda x: np.where(x > C, 1.0, 0.0), 1 - C),
], ids=["1/sqrt(x)", "log x", "step"])
def test_singular_and_discontinuous_integrands_take_thousands_of_evaluations_not_millions(f, exact):
    value, _, info = quad(f, 0.0, 1.0, rtol=RTOL, full_output=True)
    assert within(value, exact, rtol=RTOL)
    assert info.neval < 5000


def test_an_analytic_integrand_takes_one_call_of_f():
    calls = []

    def f(x):
        calls.append(len(x))
        return np.exp(x)

    value, error, info = quad(f, 0.0, 1.0, full_output=True)
    assert calls == [57]  # the rules of 8, 16 and 32 nodes and a sentinel
    assert info == QuadInfo(n=32, neval=57, converged=True, panels=1, subdivided=False, extrapolated=False)
    assert within(value, math.e - 1, rtol=2 * math.ulp(1.0))


@pytest.mark.parametrize("coefficients, a, b", [
    ([1, 0, -1, 0, 0, 3], 0.0, 2.0),  # 1 - x^2 + 3x^5
    ([0] * 15 + [1], -1.0, 2.0),  # x^15, the highest degree exact at order 8
    ([2, -3, 1], 5.0, -1.0),  # reversed interval
])
def test_polynomial_is_exact_at_the_first_rules(coefficients, a, b):
    p = Polynomial(coefficients)
    value, error, info = quad(p, a, b, full_output=True)
    primitive = [Fraction(0)] + [Fraction(c) / (k + 1) for k, c in enumerate(coefficients)]
    exact = sum(c * (Fraction(b) ** k - Fraction(a) ** k) for k, c in enumerate(primitive))
    assert abs(Fraction(value) - exact) <= 8 * math.ulp(float(exact))
    assert error <= 8 * math.ulp(float(exact))
    assert (info.n, info.neval, info.converged, info.subdivided) == (32, 57, True, False)


@pytest.mark.parametrize("omega, a, b, rtol, atol", [
    (1e3, 0.0, 1.0, 1e-10, 0.0),
    (1e5, -1.0, 1.0, 0.0, 1e-12),  # the integral, 7e-7, is far below that of |f|: atol
])
def test_oscillation_raises_the_order_of_one_panel(omega, a, b, rtol, atol):
    value, error, info = quad(lambda x: np.cos(omega * x), a, b, rtol=rtol, atol=atol, full_output=True)
    exact = (math.sin(omega * b) - math.sin(omega * a)) / omega
    assert info.converged and not info.subdivided and info.panels == 1
    assert within(value, exact, rtol, atol)
    assert error <= max(atol, rtol * abs(value))
    # At least two nodes per period, and no more than a few doublings beyond.
    assert omega * (b - a) / math.pi <= info.n <= 8 * omega * (b - a)


def test_oscillation_of_a_positive_integrand_is_not_mistaken_for_a_peak():
    # sin^2 never changes sign; its crossings of the mean show the oscillation.
    value, _, info = quad(lambda x: np.sin(1e5 * x) ** 2, 0.0, 1.0, rtol=RTOL, full_output=True)
    assert within(value, 0.5 - math.sin(2e5) / 4e5, rtol=RTOL)
    assert info.panels == 1


@pytest.mark.parametrize("hard", [(0, 0), (1, 0)], ids=["hard-first", "hard-later"])
def test_every_component_of_a_vector_valued_integrand_converges(hard):
    # A polynomial, exp, and one cosine of 1000 x that needs far higher orders.
    def f(x):
        y = np.array([[x**3, np.exp(x)], [np.exp(x), x**3]])
        y[hard] = np.cos(1000 * x)
        return y

    exact = np.array([[0.25, math.e - 1], [math.e - 1, 0.25]])
    exact[hard] = math.sin(1000.0) / 1000
    value, error, info = quad(f, 0.0, 1.0, rtol=RTOL, full_output=True)
    assert value.shape == error.shape == (2, 2)
    assert error.dtype == np.float64
    np.testing.assert_allclose(value, exact, rtol=RTOL, atol=0)
    assert np.all(error <= RTOL * np.abs(value))
    assert info.converged


def test_vector_valued_integrand_with_a_singular_component_extrapolates_each():
    value, error, info = quad(lambda x: np.array([1 / np.sqrt(x), np.log(x), x]), 0.0, 1.0, rtol=RTOL,
                              full_output=True)
    np.testing.assert_allclose(value, [2.0, -1.0, 0.5], rtol=RTOL, atol=0)
    assert info.converged and info.extrapolated


def test_complex_integrand_converges_in_its_imaginary_part_too():
    # The real part is exact at once; the imaginary one oscillates.
    value, error = quad(lambda x: x**2 + 1j * np.cos(1000 * x), 0.0, 1.0, rtol=RTOL)
    assert type(value) is complex and type(error) is float
    assert within(value, 1 / 3 + 1j * math.sin(1000.0) / 1000, rtol=RTOL)
    assert error <= RTOL * abs(value)


def test_complex_value_with_an_infinite_imaginary_part_keeps_its_real_part():
    # Built from its parts: 1j * inf would make the real part nan.
    f = lambda x: 2 + np.where(x > 0.5, complex(0, math.inf), 0)  # noqa: E731
    with pytest.warns(IntegrationWarning, match="not finite"):
        value, _ = quad(f, 0.0, 1.0)
    assert value.real == 2.0 and value.imag == math.inf


def test_args_reach_f_after_x():
    def f(x, omega, scale=1.0):
        return scale * np.cos(omega * x)

    value, _ = quad(f, 0.0, 1.0, args=(1000.0, 2.0), rtol=RTOL)
    assert within(value, 2 * math.sin(1000.0) / 1000, rtol=RTOL)
    # One argument that is not a tuple is passed as it is, as SciPy does.
    single, _ = quad(f, 0.0, 1.0, args=1000.0, rtol=RTOL)
    assert within(single, math.sin(1000.0) / 1000, rtol=RTOL)


def test_nodes_lie_strictly_inside_every_piece():
    seen = []

    def f(x):
        seen.append(np.array(x, copy=True))
        return 1 / np.sqrt(np.abs(x - 1000.0)) + 1 / np.sqrt(np.abs(x - 1001.0))

    value, _ = quad(f, 1000.0, 1001.0, rtol=RTOL)
    x = np.concatenate(seen)
    assert np.all((x > 1000.0) & (x < 1001.0))
    assert within(value, 4.0, rtol=RTOL)


# --- traps: luck, symmetry, narrow features, coarse doubles -----------------------------

def test_agreement_of_two_rules_by_luck_is_not_taken_for_convergence():
    # P_8 P_16 vanishes at the nodes of the rules of orders 8 and 16, so those
    # two estimates agree (at 0, up to rounding) although the integral is not 0.
    f = (Legendre.basis(8) * Legendre.basis(16)).convert(kind=Polynomial) * Polynomial.basis(8)
    primitive = f.integ()
    exact = primitive(1.0) - primitive(-1.0)
    atol = 1e-10
    first, second = integrate(f, -1.0, 1.0, 8), integrate(f, -1.0, 1.0, 16)
    assert abs(first - second) <= atol  # the trap is real
    assert abs(second - exact) > 1e3 * atol
    value, _, info = quad(f, -1.0, 1.0, atol=atol, rtol=0.0, full_output=True)
    assert abs(value - exact) <= atol
    assert info.converged and info.neval > 57


@pytest.mark.parametrize("offset", [1e-4, -3e-5, 1e-7])
def test_step_between_the_middle_nodes_of_symmetric_rules_is_seen(offset):
    # Every even-order rule gives exactly half the width to such a step.
    f = lambda x: np.where(x > 0.5 + offset, 1.0, 0.0)  # noqa: E731
    assert integrate(f, 0.0, 1.0, 8) == integrate(f, 0.0, 1.0, 16) == integrate(f, 0.0, 1.0, 32) == 0.5
    value, error, info = quad(f, 0.0, 1.0, rtol=RTOL, full_output=True)
    assert info.converged and within(value, 0.5 - offset, rtol=RTOL)


def test_steps_hidden_beside_the_ends_of_panels_are_found():
    # floor(e^x) steps at log 2 ... log 20; without points some step ends up
    # between a panel's end and its outermost node, seen by neither panel.
    exact = 60 - math.log(math.factorial(20))
    value, error, info = quad(lambda x: np.floor(np.exp(x)), 0.0, 3.0, rtol=RTOL, full_output=True)
    assert info.converged and within(value, exact, rtol=RTOL)
    assert abs(value - exact) <= error


def test_step_at_a_simple_fraction_costs_no_long_bisection():
    # Bisection puts the step right at the end of two panels; probes two ulps
    # either side of it show that nothing hides there.
    value, _, info = quad(lambda x: np.where(x < 2.5, np.sin(x), np.exp(-x)), 0.0, 10.0, rtol=RTOL,
                          full_output=True)
    assert within(value, 1 - math.cos(2.5) + math.exp(-2.5) - math.exp(-10), rtol=RTOL)
    assert info.neval < 1000


def sech(y):
    e = np.exp(-np.abs(y))
    return 2 * e / (1 + e * e)


def sech_integral(k, c):
    gd = lambda y: 2 * math.atan(math.tanh(y / 2))  # atan(sinh(y)), without overflow  # noqa: E731
    return (gd(k * (1 - c)) + gd(k * c)) / k


@pytest.mark.parametrize("peaks", [[(20, 0.2), (400, 0.4), (8000, 0.6)], [(8000, 0.6)]],
                         ids=["three sech peaks", "one peak 1/8000 wide"])
def test_narrow_peaks_missed_by_the_first_rules_are_found(peaks):
    # Gander and Gautschi's three sech peaks: QUADPACK reports success with an
    # error of 4e-4, the narrowest peak, unseen.
    f = lambda x: sum(sech(k * (x - c)) for k, c in peaks)  # noqa: E731
    exact = sum(sech_integral(k, c) for k, c in peaks)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        value, error, info = quad(f, 0.0, 1.0, rtol=RTOL, full_output=True)
    # Success may be reported only on the right value.
    if info.converged:
        assert within(value, exact, rtol=RTOL) and not caught
    else:
        assert caught and abs(value - exact) <= error
    assert info.converged


def test_singularity_within_a_double_of_a_coarse_end_is_reported_not_extrapolated():
    # sqrt(tan x) is singular at pi/2, 6.1e-17 beyond the double b nearest it:
    # the limit of the halvings is the integral up to pi/2, which misses the
    # integral up to b by 1.6e-8; the last double before b holds 1.8e-8.
    b = math.pi / 2
    exact = 2.221441453428963961161662494419007  # over [0, b]; up to pi/2 it is pi/sqrt(2)
    with pytest.warns(IntegrationWarning, match=r"singular at the end x = 1\.5707963267948966"):
        value, error, info = quad(lambda x: np.sqrt(np.tan(x)), 0.0, b, rtol=RTOL, full_output=True)
    assert not info.converged
    assert abs(value - exact) <= error
    assert abs(value - math.pi / math.sqrt(2)) < 1e-11  # what the halvings alone would have said


def test_singularity_exactly_at_a_coarse_end_is_extrapolated():
    # sqrt(x) / sqrt(1 - x^2) at 1: the last double before 1 holds 1.5e-8 of
    # the integral, and f there follows the power law of the halvings.
    exact = 1.198140234735592207439922492280324
    value, error, info = quad(lambda x: np.sqrt(x) / np.sqrt((1 - x) * (1 + x)), 0.0, 1.0, rtol=RTOL,
                              full_output=True)
    assert info.converged and info.extrapolated
    assert within(value, exact, rtol=RTOL)


# --- stopping short ---------------------------------------------------------------------

def test_rounding_stops_quad_far_below_max_n_with_a_warning():
    # rtol=1e-10 asks for 7e-17 of an integral of 7e-7; rounding 1e5 x alone
    # moves f by 1e-11 at a node.
    exact = 2 * math.sin(1e5) / 1e5
    with pytest.warns(IntegrationWarning, match="stopped improving at the level that rounding") as caught:
        value, error, info = quad(lambda x: np.cos(1e5 * x), -1.0, 1.0, rtol=RTOL, full_output=True)
    assert len(caught) == 1 and "\n" not in str(caught[0].message)
    assert not info.converged
    assert info.neval < 2e6 < kavrel._quad.DEFAULT_MAX_N
    assert abs(value - exact) <= error < 1e-11


@pytest.mark.parametrize("rtol, atol", [(0.0, 0.0), (1e-17, 0.0)])
def test_tolerance_beyond_double_precision_stops_at_the_first_rules(rtol, atol):
    f = lambda x: np.exp(x) * np.cos(3 * x)  # noqa: E731
    with pytest.warns(IntegrationWarning, match="rounding"):
        value, error, info = quad(f, 0.0, 1.0, rtol=rtol, atol=atol, full_output=True)
    assert not info.converged and info.neval < 1000
    exact = (math.exp(1) * (math.cos(3) + 3 * math.sin(3)) - 1) / 10
    assert abs(value - exact) <= 1e-15 and 0 < error <= 1e-15


def test_max_n_ends_the_refinement_with_the_best_estimate():
    f = lambda x: 1 / np.sqrt(x)  # noqa: E731
    with pytest.warns(IntegrationWarning, match=r"after max_n=300 evaluations of f; raise max_n") as caught:
        value, error, info = quad(f, 0.0, 1.0, max_n=300, full_output=True)
    assert len(caught) == 1 and "\n" not in str(caught[0].message)
    assert not info.converged and info.neval <= 300
    # Not converged: the estimate is rough, but of the size of the error made.
    assert 0 < abs(value - 2.0) <= 2 * error


@pytest.mark.parametrize("max_n, n, neval, finite_error", [
    (1, 1, 1, False),
    (7, 7, 7, False),
    (23, 8, 8, False),
    (24, 16, 24, True),  # two rules: one agreement, no confirmation
    (56, 16, 24, True),  # the three rules, but no room for the sentinel
])
def test_too_small_max_n_warns(max_n, n, neval, finite_error):
    with pytest.warns(IntegrationWarning, match="too few evaluations"):
        value, error, info = quad(np.exp, 0.0, 1.0, max_n=max_n, full_output=True)
    assert (info.n, info.neval, info.converged) == (n, neval, False)
    assert math.isfinite(error) == finite_error
    assert abs(value - integrate(np.exp, 0.0, 1.0, n)) <= 2 * math.ulp(value)


def test_max_n_of_57_is_enough_for_a_polynomial():
    value, _, info = quad(lambda x: x**3, 0.0, 1.0, max_n=57, full_output=True)
    assert abs(value - 0.25) <= 2 * math.ulp(0.25) and info.converged


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_estimate_stops_at_once(bad):
    f = lambda x: np.where(x > 0.5, bad, x)  # noqa: E731
    with pytest.warns(IntegrationWarning, match="not finite"):
        value, error, info = quad(f, 0.0, 1.0, full_output=True)
    assert (info.neval, info.converged) == (57, False)
    assert not math.isfinite(value) and not math.isfinite(error)


def test_interior_singularity_without_points_is_reported():
    # Between two doubles near 1/sqrt(3) lies 3e-8 of the integral: no subdivision
    # reaches 1e-10, and quad says where it stopped.
    with pytest.warns(IntegrationWarning, match=r"near x = \S+ ") as caught:
        value, error, info = quad(lambda x: 1 / np.sqrt(np.abs(x - C)), 0.0, 1.0, rtol=RTOL, full_output=True)
    message = str(caught[0].message)
    assert "points=" in message
    assert abs(float(re.search(r"near x = (\S+) ", message)[1]) - C) < 1e-13
    assert abs(value - 2 * (math.sqrt(C) + math.sqrt(1 - C))) <= error
    assert info.neval < 10**5


# --- scalar integrands ------------------------------------------------------------------

@pytest.mark.parametrize("f, a, b, exact", [
    (math.sin, 0.0, math.pi, 2.0),
    (math.exp, 0.0, 1.0, math.e - 1),
    (lambda x: x if x < 1 else 2.0, 0.0, 2.0, 2.5),  # a branch on x: ValueError on an array
    (lambda x: math.sqrt(x) if x > 0.25 else 0.0, 0.0, 1.0, (1 - 0.125) * 2 / 3),
    (lambda x: 1 / math.sqrt(x), 0.0, 1.0, 2.0),
    (lambda x: complex(math.cos(x), math.sin(x)), 0.0, 1.0, complex(math.sin(1), 1 - math.cos(1))),
], ids=["math.sin", "math.exp", "branch", "branch with a jump", "singular", "complex"])
def test_scalar_integrand_is_evaluated_point_by_point(f, a, b, exact):
    value, error, info = quad(f, a, b, rtol=RTOL, full_output=True)
    assert info.converged
    assert type(value) is type(exact)
    assert within(value, exact, rtol=RTOL)


def test_scalar_integrand_returning_several_values_point_by_point():
    value, _ = quad(lambda x: [math.sin(x), math.cos(x)], 0.0, math.pi / 2, rtol=RTOL)
    np.testing.assert_allclose(value, [1.0, 1.0], rtol=RTOL)


def test_vectorized_says_which_kind_f_is():
    calls = []

    def f(x):
        calls.append(np.ndim(x))
        return np.exp(x)

    quad(f, 0.0, 1.0, vectorized=False)
    assert set(calls) == {0}
    calls.clear()
    quad(f, 0.0, 1.0, vectorized=True)
    assert calls == [1]
    with pytest.raises(TypeError):  # no fallback once f is said to be vectorised
        quad(math.exp, 0.0, 1.0, vectorized=True)


def test_one_number_for_an_array_is_a_constant_unless_f_says_otherwise():
    assert quad(lambda x: 3.0, 0.0, 2.0)[0] == 6.0
    # np.max of the nodes is one number too, but f at single points shows that
    # it is not a constant.
    value, _ = quad(lambda x: np.max(x), 0.0, 2.0, rtol=RTOL)
    assert within(value, 2.0, rtol=RTOL)


def test_integrand_that_takes_neither_arrays_nor_floats_is_told_what_f_must_be():
    def f(x):
        raise TypeError("wrong kind of x")

    with pytest.raises(TypeError, match=r"^f must take an array of points .* or take one float") as caught:
        quad(f, 0.0, 1.0)
    assert "\n" not in str(caught.value)


def test_errors_other_than_type_and_value_errors_pass_through():
    def f(x):
        raise ZeroDivisionError("in f")

    with pytest.raises(ZeroDivisionError, match="in f"):
        quad(f, 0.0, 1.0)


# --- infinite intervals and points -----------------------------------------------------

@pytest.mark.parametrize("a, b, f, exact", [
    (0.0, math.inf, lambda x: np.exp(-x), 1.0),
    (math.inf, 0.0, lambda x: np.exp(-x), -1.0),
    (-math.inf, 2.0, lambda x: 1 / (1 + (x - 2) ** 2), math.pi / 2),
    (2, -math.inf, lambda x: 1 / (1 + (x - 2) ** 2), -math.pi / 2),
    (-math.inf, math.inf, lambda x: np.exp(-x * x), math.sqrt(math.pi)),
    (math.inf, -math.inf, lambda x: np.exp(-x * x), -math.sqrt(math.pi)),
    (0.0, math.inf, lambda x: np.exp(-x) / np.sqrt(x), math.sqrt(math.pi)),  # singular at both ends of [0, 1)
    (1.0, math.inf, lambda x: x**-1.1, 10.0),  # slow decay: (1 - t)^-0.9 at t = 1
])
def test_infinite_intervals(a, b, f, exact):
    value, error, info = quad(f, a, b, rtol=RTOL, full_output=True)
    assert info.converged
    assert within(value, exact, rtol=RTOL)


def test_points_with_an_infinite_interval():
    f = lambda x: np.exp(-np.abs(x)) * np.where(x > 1, 2.0, 1.0)  # noqa: E731
    value, _, info = quad(f, -math.inf, math.inf, points=[1.0], rtol=RTOL, full_output=True)
    assert within(value, 2 + math.exp(-1), rtol=RTOL)
    assert info.panels >= 2


def test_points_are_sorted_and_repeats_merged():
    f = lambda x: np.abs(x - 0.25) + np.abs(x - 0.75)  # noqa: E731
    value, _, info = quad(f, 0.0, 1.0, points=[0.75, 0.25, 0.75], full_output=True)
    assert within(value, 0.625, rtol=1e-14)
    assert (info.panels, info.subdivided) == (3, False)


# --- arguments -------------------------------------------------------------------------

@pytest.mark.parametrize("call, error, message", [
    (lambda: quad(3, 0.0, 1.0), TypeError, "f must be callable, not int"),
    (lambda: quad(None, 0.0, 1.0), TypeError, "f must be callable, not NoneType"),
    (lambda: quad(np.exp, 1.0, 1.0), ValueError, "the interval [1.0, 1.0] is empty"),
    (lambda: quad(np.exp, math.inf, math.inf), ValueError, "the interval [inf, inf] is empty"),
    (lambda: quad(np.exp, math.nan, 1.0), ValueError, "the interval [nan, 1.0] has a NaN end"),
    (lambda: quad(np.exp, math.nan, math.inf), ValueError, "has a NaN end"),
    (lambda: quad(np.exp, -1e308, 1e308), ValueError, "too wide"),
    (lambda: quad(np.exp, 0, 10**400), ValueError, "within the range of doubles or infinite"),
    (lambda: quad(np.exp, "a", 1.0), TypeError, "real numbers"),
    (lambda: quad(np.exp, "0", "inf"), TypeError, "real numbers"),
    (lambda: quad(np.exp, 0.0, 1j), TypeError, "real numbers"),
    (lambda: quad(np.exp, False, 1.0), TypeError, "real numbers"),
    (lambda: quad(np.exp, 0.0, 1.0, rtol=-1e-3), ValueError, "rtol must be finite and non-negative, got -0.001"),
    (lambda: quad(np.exp, 0.0, 1.0, rtol=math.nan), ValueError, "rtol must be finite and non-negative, got nan"),
    (lambda: quad(np.exp, 0.0, 1.0, rtol=math.inf), ValueError, "rtol must be finite"),
    (lambda: quad(np.exp, 0.0, 1.0, atol=-1.0), ValueError, "atol must be finite and non-negative"),
    (lambda: quad(np.exp, 0.0, 1.0, atol=np.float32("nan")), ValueError, "atol must be finite"),
    (lambda: quad(np.exp, 0.0, 1.0, rtol="1e-3"), TypeError, "rtol must be a real number, not str"),
    (lambda: quad(np.exp, 0.0, 1.0, rtol=None), TypeError, "rtol must be a real number, not NoneType"),
    (lambda: quad(np.exp, 0.0, 1.0, atol=True), TypeError, "atol must be a real number, not bool"),
    (lambda: quad(np.exp, 0.0, 1.0, atol=1j), TypeError, "atol must be a real number, not complex"),
    (lambda: quad(np.exp, 0.0, 1.0, max_n=0), ValueError, "max_n must be at least 1, got 0"),
    (lambda: quad(np.exp, 0.0, 1.0, max_n=-8), ValueError, "max_n must be at least 1, got -8"),
    (lambda: quad(np.exp, 0.0, 1.0, max_n=1e6), TypeError, "max_n must be an integer, not float"),
    (lambda: quad(np.exp, 0.0, 1.0, max_n=True), TypeError, "max_n must be an integer, not bool"),
    (lambda: quad(np.exp, 0.0, 1.0, max_n="64"), TypeError, "max_n must be an integer, not str"),
    (lambda: quad(np.exp, 0.0, 1.0, vectorized=1), TypeError, "vectorized must be True, False or None, not int"),
    (lambda: quad(lambda x: x[:-1], 0.0, 1.0), ValueError, "last axis has the 57 nodes"),
    (lambda: quad(lambda x: np.array(["a"] * len(x)), 0.0, 1.0), TypeError, "real or complex numbers"),
    (lambda: quad(np.exp, 0.0, 1.0, 1e-3), TypeError, "positional"),
])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=re.escape(message)) as caught:
        call()
    assert "\n" not in str(caught.value)


@pytest.mark.parametrize("points, error, message", [
    ([1.5], ValueError, "points must lie strictly inside the interval [0.0, 1.0]; got 1.5"),
    ([0.0], ValueError, "strictly inside the interval [0.0, 1.0]; got 0.0"),
    ([1.0], ValueError, "strictly inside"),
    ([0.5, math.nan], ValueError, "strictly inside the interval [0.0, 1.0]; got nan"),
    ([math.inf], ValueError, "strictly inside"),
    (0.5, TypeError, "points must be a sequence of real numbers, not float"),
    ("0.5", TypeError, "points must be a sequence of real numbers, not str"),
    ([0.5, "0.7"], TypeError, "points must be real numbers, not str"),
    ([True], TypeError, "points must be real numbers, not bool"),
    ([0.5j], TypeError, "points must be real numbers, not complex"),
])
def test_bad_points(points, error, message):
    with pytest.raises(error, match=re.escape(message)) as caught:
        quad(np.exp, 0.0, 1.0, points=points)
    assert "\n" not in str(caught.value)


def test_points_of_a_reversed_interval_are_checked_against_its_extent():
    value, _ = quad(lambda x: np.abs(x - 0.5), 1.0, 0.0, points=[0.5])
    assert within(value, -0.25, rtol=1e-15)


@pytest.mark.parametrize("name, value, kavrel_name", [
    ("epsabs", 1e-9, "atol"),
    ("epsrel", 1e-9, "rtol"),
    ("limit", 100, "max_n"),
])
def test_scipy_argument_names_say_which_name_to_use(name, value, kavrel_name):
    with pytest.raises(TypeError, match=rf"^quad\(\) got SciPy's argument '{name}': kavrel's quad calls it "
                                        rf"{kavrel_name}") as caught:
        quad(np.exp, 0.0, 1.0, **{name: value})
    assert "\n" not in str(caught.value)


def test_other_unexpected_arguments_are_a_plain_type_error():
    with pytest.raises(TypeError, match=r"^quad\(\) got an unexpected keyword argument 'weight'$"):
        quad(np.exp, 0.0, 1.0, weight="cos")


@pytest.mark.parametrize("rtol, atol, max_n", [
    (np.float32(1e-6), 0, np.int64(1 << 12)),
    (0, np.float64(1e-9), np.uint16(64)),
    (Fraction(1, 10**8), 0, 1 << 10),
    (1e-8, 0.0, 10**30),  # a budget beyond any machine
])
def test_numbers_of_other_types_are_accepted(rtol, atol, max_n):
    value, _, info = quad(np.exp, 0.0, 1.0, rtol=rtol, atol=atol, max_n=max_n, full_output=True)
    assert info.converged and within(value, math.e - 1, rtol=1e-14)


def test_quad_inside_quad():
    # A double integral, the inner quad called point by point by the outer.
    inner = lambda y: quad(lambda x: np.exp(-x * y), 0.0, 1.0)[0]  # noqa: E731
    value, _ = quad(inner, 1.0, 2.0, rtol=RTOL)
    exact, _ = quad(lambda y: (1 - np.exp(-y)) / y, 1.0, 2.0, rtol=1e-13)
    assert within(value, exact, rtol=RTOL)


# --- the battery of published test integrals -------------------------------------------

BATTERY = Path(__file__).resolve().parents[1] / "benchmarks" / "quad_battery.py"

# Beyond the problems the battery marks as not attainable: a singularity at an
# unknown place between two doubles, about which subdivision alone cannot learn
# the last 3e-8 of the integral (with points=, the problem is solved).
WARNED_THOUGH_ATTAINABLE = {"1/sqrt|x-c|"}


def battery():
    if not BATTERY.exists():
        pytest.skip("the battery lives in the source tree's benchmarks/")
    spec = importlib.util.spec_from_file_location("quad_battery", BATTERY)
    module = importlib.util.module_from_spec(spec)
    sys.modules.setdefault("quad_battery", module)
    spec.loader.exec_module(module)
    return module.PROBLEMS


def test_battery_has_no_silent_failure_and_warns_only_where_double_precision_falls_short():
    # Correct as the battery's runner counts it: within 10 times the tolerance.
    silent, warned = [], set()
    for problem in battery():
        options = {"points": problem.points} if problem.points else {}
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            value, error, info = quad(problem.f, problem.a, problem.b, rtol=RTOL, full_output=True, **options)
        told = [w for w in caught if issubclass(w.category, IntegrationWarning)]
        assert told or info.converged
        gap = abs(value - problem.value)
        if told:
            warned.add(problem.name)
            assert gap <= 2 * error, problem.name  # honest about how far off it may be
        elif gap > 10 * RTOL * abs(problem.value):
            silent.append(problem.name)
    assert silent == []
    assert warned == {p.name for p in battery() if not p.attainable} | WARNED_THOUGH_ATTAINABLE
