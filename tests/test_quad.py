"""kavrel.quad: integration to a tolerance by rules of doubling order."""

import doctest
import math
import re
from fractions import Fraction

import numpy as np
import pytest
from numpy.polynomial import Legendre, Polynomial

import kavrel
import kavrel._quad
from kavrel import IntegrationWarning, integrate, quad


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


# --- reaching the tolerance ------------------------------------------------------------

@pytest.mark.parametrize("coefficients, a, b", [
    ([1, 0, -1, 0, 0, 3], 0.0, 2.0),  # 1 - x^2 + 3x^5
    ([0] * 15 + [1], -1.0, 2.0),  # x^15, the highest degree exact at order 8
    ([2, -3, 1], 5.0, -1.0),  # reversed interval
])
def test_polynomial_is_exact_at_the_first_orders(coefficients, a, b):
    p = Polynomial(coefficients)
    value, error, info = quad(p, a, b, full_output=True)
    primitive = [Fraction(0)] + [Fraction(c) / (k + 1) for k, c in enumerate(coefficients)]
    exact = sum(c * (Fraction(b) ** k - Fraction(a) ** k) for k, c in enumerate(primitive))
    assert abs(Fraction(value) - exact) <= 8 * math.ulp(float(exact))
    assert error <= 8 * math.ulp(float(exact))
    # Orders 8, 16 and 32: exact from the first, confirmed by two agreements.
    assert (info.n, info.neval, info.converged) == (32, 56, True)


@pytest.mark.parametrize("omega, a, b, rtol, atol", [
    (1e3, 0.0, 1.0, 1e-10, 0.0),
    (1e5, -1.0, 1.0, 0.0, 1e-12),  # the integral, 7e-7, is far below that of |f|: atol
])
def test_oscillating_cosine_reaches_the_tolerance_at_an_order_that_resolves_it(omega, a, b, rtol, atol):
    value, error, info = quad(lambda x: np.cos(omega * x), a, b, rtol=rtol, atol=atol, full_output=True)
    exact = (math.sin(omega * b) - math.sin(omega * a)) / omega
    assert info.converged
    assert within(value, exact, rtol, atol)
    assert error <= max(atol, rtol * abs(value))
    # At least two nodes per period of the cosine.
    assert info.n >= omega * (b - a) / math.pi


@pytest.mark.parametrize("hard", [(0, 0), (1, 0)], ids=["hard-first", "hard-later"])
def test_every_component_of_a_vector_valued_integrand_converges(hard):
    # A polynomial, exp, and one cosine of 1000 x that needs far higher orders.
    def f(x):
        y = np.array([[x**3, np.exp(x)], [np.exp(x), x**3]])
        y[hard] = np.cos(1000 * x)
        return y

    exact = np.array([[0.25, math.e - 1], [math.e - 1, 0.25]])
    exact[hard] = math.sin(1000.0) / 1000
    value, error, info = quad(f, 0.0, 1.0, rtol=1e-10, full_output=True)
    assert value.shape == error.shape == (2, 2)
    assert error.dtype == np.float64
    np.testing.assert_allclose(value, exact, rtol=1e-10, atol=0)
    assert np.all(error <= 1e-10 * np.abs(value))
    assert info.converged and info.n >= 1000 / math.pi


def test_complex_integrand_converges_in_its_imaginary_part_too():
    # The real part is exact at order 8; the imaginary one oscillates.
    value, error = quad(lambda x: x**2 + 1j * np.cos(1000 * x), 0.0, 1.0, rtol=1e-10)
    assert type(value) is complex and type(error) is float
    assert within(value, 1 / 3 + 1j * math.sin(1000.0) / 1000, rtol=1e-10)
    assert error <= 1e-10 * abs(value)


def test_args_reach_f_after_x():
    def f(x, omega, scale=1.0):
        return scale * np.cos(omega * x)

    value, _ = quad(f, 0.0, 1.0, args=(1000.0, 2.0), rtol=1e-10)
    assert within(value, 2 * math.sin(1000.0) / 1000, rtol=1e-10)
    # One argument that is not a tuple is passed as it is, as SciPy does.
    single, _ = quad(f, 0.0, 1.0, args=1000.0, rtol=1e-10)
    assert within(single, math.sin(1000.0) / 1000, rtol=1e-10)


# --- lucky agreement -------------------------------------------------------------------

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
    assert info.converged and info.n >= 128


# --- not converging ------------------------------------------------------------------

def test_singular_integrand_warns_and_returns_its_best_estimate():
    f = lambda x: 1 / np.sqrt(x)  # noqa: E731
    with pytest.warns(IntegrationWarning, match=r"2048 and 4096 differ by 2\.1.e-04.*max_n=4096") as caught:
        value, error, info = quad(f, 0.0, 1.0, max_n=4096, full_output=True)
    assert len(caught) == 1 and "\n" not in str(caught[0].message)
    assert (info.n, info.neval, info.converged) == (4096, 8184, False)
    assert value == integrate(f, 0.0, 1.0, 4096)
    # The error is at least the last observed difference, and honest: GL error
    # for 1/sqrt(x) falls like 1/n, so the difference is about the error.
    assert error >= abs(value - integrate(f, 0.0, 1.0, 2048)) > 0
    assert abs(value - 2.0) <= 2 * error


@pytest.mark.parametrize("max_n, n, neval, finite_error", [
    (1, 1, 1, False),
    (7, 7, 7, False),
    (16, 16, 24, True),  # two orders: one agreement, no confirmation
    (31, 16, 24, True),
])
def test_too_small_max_n_warns(max_n, n, neval, finite_error):
    with pytest.warns(IntegrationWarning, match="too few orders"):
        value, error, info = quad(np.exp, 0.0, 1.0, max_n=max_n, full_output=True)
    assert (info.n, info.neval, info.converged) == (n, neval, False)
    assert math.isfinite(error) == finite_error
    assert value == integrate(np.exp, 0.0, 1.0, n)


def test_max_n_of_32_is_enough_for_a_polynomial():
    value, _, info = quad(lambda x: x**3, 0.0, 1.0, max_n=32, full_output=True)
    assert abs(value - 0.25) <= 2 * math.ulp(0.25) and info.converged


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_estimate_stops_at_once(bad):
    f = lambda x: np.where(x > 0.5, bad, x)  # noqa: E731
    with pytest.warns(IntegrationWarning, match="not finite"):
        value, error, info = quad(f, 0.0, 1.0, full_output=True)
    assert (info.n, info.neval, info.converged) == (8, 8, False)
    assert not math.isfinite(value) and not math.isfinite(error)


@pytest.mark.parametrize("rtol, atol", [(0.0, 0.0), (1e-17, 0.0)])
def test_tolerance_beyond_double_precision_ends_at_max_n(rtol, atol):
    f = lambda x: np.exp(x) * np.cos(3 * x)  # noqa: E731
    with pytest.warns(IntegrationWarning, match="max_n=1024"):
        value, error, info = quad(f, 0.0, 1.0, rtol=rtol, atol=atol, max_n=1024, full_output=True)
    assert info.n == 1024 and not info.converged
    exact = (math.exp(1) * (math.cos(3) + 3 * math.sin(3)) - 1) / 10
    assert abs(value - exact) <= 1e-15 and 0 < error <= 1e-15


# --- arguments -------------------------------------------------------------------------

def _follow(message, f):
    """The integral that the substitution in `message` describes."""
    found = re.search(r"substitute x = (.+) and integrate f\(x\)(.*) from t = (\S+) to (\S+)$", message)
    change, jacobian, start, stop = found.groups()
    g = lambda t: eval(f"f({change}){jacobian}", {"f": f, "t": t})  # noqa: E731, S307
    return quad(g, float(start), float(stop))[0]


@pytest.mark.parametrize("a, b, f, exact", [
    (0.0, math.inf, lambda x: np.exp(-x), 1.0),
    (math.inf, 0.0, lambda x: np.exp(-x), -1.0),
    (-math.inf, 2.0, lambda x: 1 / (1 + (x - 2) ** 2), math.pi / 2),
    (2, -math.inf, lambda x: 1 / (1 + (x - 2) ** 2), -math.pi / 2),
    (-math.inf, math.inf, lambda x: np.exp(-x * x), math.sqrt(math.pi)),
    (math.inf, -math.inf, lambda x: np.exp(-x * x), -math.sqrt(math.pi)),
])
def test_infinite_interval_error_says_how_to_substitute(a, b, f, exact):
    with pytest.raises(ValueError, match="finite interval") as caught:
        quad(f, a, b)
    message = str(caught.value)
    assert "\n" not in message
    assert math.isclose(_follow(message, f), exact, rel_tol=1e-12)


@pytest.mark.parametrize("call, error, message", [
    (lambda: quad(3, 0.0, 1.0), TypeError, "f must be callable, not int"),
    (lambda: quad(None, 0.0, 1.0), TypeError, "f must be callable, not NoneType"),
    (lambda: quad(np.exp, 1.0, 1.0), ValueError, "empty"),
    (lambda: quad(np.exp, math.nan, 1.0), ValueError, "finite ends"),
    (lambda: quad(np.exp, math.nan, math.inf), ValueError, "finite ends"),
    (lambda: quad(np.exp, math.inf, math.inf), ValueError, "finite ends"),
    (lambda: quad(np.exp, -1e308, 1e308), ValueError, "too wide"),
    (lambda: quad(np.exp, "a", 1.0), TypeError, "real numbers"),
    (lambda: quad(np.exp, "0", "inf"), TypeError, "real numbers"),
    (lambda: quad(np.exp, 0.0, 1j), TypeError, "real numbers"),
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
    (lambda: quad(lambda x: x[:-1], 0.0, 1.0), ValueError, "last axis has the 8 nodes"),
    (lambda: quad(np.exp, 0.0, 1.0, 1e-3), TypeError, "positional"),
])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=re.escape(message)) as caught:
        call()
    assert "\n" not in str(caught.value)


@pytest.mark.parametrize("rtol, atol, max_n", [
    (np.float32(1e-6), 0, np.int64(1 << 12)),
    (0, np.float64(1e-9), np.uint16(64)),
    (Fraction(1, 10**8), 0, 1 << 10),
])
def test_numbers_of_other_types_are_accepted(rtol, atol, max_n):
    value, _, info = quad(np.exp, 0.0, 1.0, rtol=rtol, atol=atol, max_n=max_n, full_output=True)
    assert info.converged and within(value, math.e - 1, rtol=1e-14)
