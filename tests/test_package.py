"""The kavrel package: re-exports, rules on any interval, integrate, docstrings."""

import doctest
import importlib.metadata
import math
from fractions import Fraction

import numpy as np
import pytest

import _kavrel
import kavrel
from kavrel import gauss_legendre, integrate

EPS = 2.0**-52


# --- the package's face -------------------------------------------------------------

def test_the_node_record_is_the_extension_class():
    assert kavrel.QuadPair is _kavrel.QuadPair
    assert type(kavrel.GLPair(5, 2)) is _kavrel.QuadPair


def test_all_names_the_public_api():
    assert sorted(kavrel.__all__) == sorted([
        "GLPair", "IntegrationWarning", "QuadPair", "__version__", "barycentric_weights",
        "gauss_legendre", "gauss_legendre_angles", "integrate", "quad", "roots_legendre",
        "roots_legendre_brute", "rule_chunks", "rule_slice"])
    namespace = {}
    exec("from kavrel import *", namespace)
    assert set(kavrel.__all__) <= namespace.keys()


def test_version_is_the_installed_distribution():
    assert kavrel.__version__ == importlib.metadata.version("kavrel")


@pytest.mark.parametrize("module", [kavrel, kavrel._rules, kavrel._stream], ids=lambda m: m.__name__)
def test_docstring_examples(module):
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0
    assert result.failed == 0


# --- exactness on polynomials ------------------------------------------------------

ORDERS = [1, 2, 3, 4, 7, 16, 64, 100, 101, 300]  # 100 is the last stored order
INTERVALS = [
    (-1.0, 1.0),
    (0.0, 1.0),
    (0.5, 2.0),
    (-3.0, 1.0),
    (-0.25, -0.125),
    (1.0, 1.0 + 1e-9),  # tiny
    (2.0, 0.5),  # reversed: the oriented integral
    (1.0, -3.0),
]


def _power_integral(k, a, b):
    """Exact integral of x**k from a to b, and of |x|**k (its scale for the tolerance)."""
    a, b = Fraction(a), Fraction(b)

    def signed_primitive(t):  # primitive of |t|**k
        return abs(t) ** (k + 1) / (k + 1) * (1 if t >= 0 else -1)

    return (b ** (k + 1) - a ** (k + 1)) / (k + 1), abs(signed_primitive(b) - signed_primitive(a))


@pytest.mark.parametrize("a, b", INTERVALS)
@pytest.mark.parametrize("n", ORDERS)
def test_powers_up_to_degree_2n_minus_1_are_exact(n, a, b):
    # All powers at once, through the vector-valued path of integrate.
    powers = np.arange(2 * n)
    estimates = integrate(lambda x: x ** powers[:, None], a, b, n)
    assert estimates.shape == (2 * n,)
    for k, estimate in zip(powers.tolist(), estimates.tolist()):
        exact, scale = _power_integral(k, a, b)
        # A few ulps, plus the rounding of the node carried through x**k.
        allowed = (4 + k) * math.ulp(float(scale))
        assert abs(Fraction(estimate) - exact) <= allowed, (k, estimate, float(exact))


# --- smooth integrands --------------------------------------------------------------

@pytest.mark.parametrize("f, primitive, sup", [
    (np.exp, math.exp, lambda a, b: math.exp(max(a, b))),
    (np.cos, math.sin, lambda a, b: 1.0),
], ids=["exp", "cos"])
@pytest.mark.parametrize("a, b", [(0.0, 1.0), (-3.0, 7.0), (7.0, -3.0)])
@pytest.mark.parametrize("n", [20, 1000])
def test_exp_and_cos(f, primitive, sup, a, b, n):
    exact = primitive(b) - primitive(a)
    assert abs(integrate(f, a, b, n) - exact) <= 8 * EPS * abs(b - a) * sup(a, b)


@pytest.mark.parametrize("n", [10**4, 10**6])
def test_runge_function_at_large_orders(n):
    estimate = integrate(lambda x: 1 / (1 + 25 * x * x), -1.0, 1.0, n)
    assert abs(estimate - 2 * math.atan(5) / 5) <= 1e-14


def test_vector_valued_integrand_integrates_along_the_last_axis():
    def f(x):
        return np.array([[np.ones_like(x), x, x * x], [np.exp(x), np.cos(x), np.sin(x)]])

    a, b = -0.5, 2.0
    result = integrate(f, a, b, 30)
    assert result.shape == (2, 3)
    exact = [[b - a, (b * b - a * a) / 2, (b**3 - a**3) / 3],
             [math.exp(b) - math.exp(a), math.sin(b) - math.sin(a), math.cos(a) - math.cos(b)]]
    np.testing.assert_allclose(result, exact, rtol=0, atol=1e-14)


def test_scalar_integrand_gives_a_python_float_and_complex_works():
    assert type(integrate(np.exp, 0.0, 1.0, 5)) is float
    # exp(ix) over [0, pi] is 2i.
    value = integrate(lambda x: np.exp(1j * x), 0.0, math.pi, 30)
    assert abs(value - 2j) <= 1e-15


# --- the rule on [a, b] ---------------------------------------------------------------

@pytest.mark.parametrize("n, a, b", [
    (n, a, b)
    for a, b in [(0.0, 1.0), (-3.0, 7.0), (1e6, 1e6 + 1), (1.0, 1.0 + 1e-9),
                 (1e308, 1.7e308), (-1.7e308, -1e308)]  # a + b overflows, the width does not
    for n in [1, 2, 5, 100, 101, 1000, 10**5]
    if b - a > 1e-6 or n <= 1000  # else nodes lie closer than the doubles around them
])
def test_nodes_ascend_strictly_inside_the_interval(n, a, b):
    x, w = gauss_legendre(n, a, b)
    assert x.shape == w.shape == (n,)
    assert x.dtype == w.dtype == np.float64
    assert a < x[0] and x[-1] < b
    assert np.all(np.diff(x) > 0)
    assert np.all(w > 0)
    assert math.isclose(math.fsum(w), b - a, rel_tol=1e-14)


@pytest.mark.parametrize("a, b", [(1.0, 0.0), (7.0, -3.0), (1.0 + 1e-9, 1.0)])
@pytest.mark.parametrize("n", [1, 6, 101])
def test_reversed_interval_runs_from_a_down_to_b_with_negative_weights(n, a, b):
    x, w = gauss_legendre(n, a, b)
    assert b < x[-1] and x[0] < a
    assert np.all(np.diff(x) < 0)
    assert np.all(w < 0)
    assert math.isclose(math.fsum(w), b - a, rel_tol=1e-14)
    # The same nodes as on [b, a], in the other order.
    forward_x, forward_w = gauss_legendre(n, b, a)
    np.testing.assert_allclose(x[::-1], forward_x, rtol=0, atol=4 * EPS * max(abs(a), abs(b)))
    np.testing.assert_allclose(-w[::-1], forward_w, rtol=4 * EPS, atol=0)


@pytest.mark.parametrize("n", [0, 1, 5, 100, 101, 1000])
@pytest.mark.parametrize("interval", [(), (-1.0, 1.0), (-1, 1)], ids=["default", "floats", "ints"])
def test_default_interval_is_roots_legendre_to_the_bit(n, interval):
    x, w = gauss_legendre(n, *interval)
    t, v = kavrel.roots_legendre(n)
    assert x.tobytes() == t.tobytes()
    assert w.tobytes() == v.tobytes()


@pytest.mark.parametrize("interval", [(), (0.0, 3.0), (5.0, -1.0)])
def test_rule_is_mapped_in_place_without_copies(interval):
    x, w = gauss_legendre(1000, *interval)
    # Both arrays are still views over the extension's buffers.
    assert type(x.base).__name__ == "PyCapsule"
    assert x.base is w.base
    assert not x.flags.owndata and not w.flags.owndata


@pytest.mark.parametrize("n", [5, 100, 1000])  # stored and computed orders
def test_mapping_in_place_leaves_later_rules_untouched(n):
    t, v = (a.copy() for a in kavrel.roots_legendre(n))
    gauss_legendre(n, 0.0, 3.0)
    gauss_legendre(n, 2.0, -5.0)
    x, w = kavrel.roots_legendre(n)
    assert x.tobytes() == t.tobytes() and w.tobytes() == v.tobytes()


# --- arguments ----------------------------------------------------------------------

@pytest.mark.parametrize("a, b, error, message", [
    (0.0, math.inf, ValueError, "finite"),
    (-math.inf, 0.0, ValueError, "finite"),
    (math.nan, 1.0, ValueError, "finite"),
    (0.0, math.nan, ValueError, "finite"),
    (1.0, 1.0, ValueError, "empty"),
    (2, 2.0, ValueError, "empty"),
    (-1e308, 1e308, ValueError, "too wide"),
    (1.7e308, -1.7e308, ValueError, "too wide"),
    ("a", 1.0, TypeError, "real numbers"),
    ("0", 1.0, TypeError, "real numbers"),  # float() would read it
    (0.0, b"1", TypeError, "real numbers"),
    (None, 1.0, TypeError, "real numbers"),
    (0.0, 1j, TypeError, "real numbers"),
])
@pytest.mark.parametrize("function", ["gauss_legendre", "integrate"])
def test_interval_errors(function, a, b, error, message):
    def call():
        if function == "gauss_legendre":
            return gauss_legendre(4, a, b)
        return integrate(np.exp, a, b, 4)

    with pytest.raises(error, match=message):
        call()


class Index:
    """An integer-like object, as NumPy and other libraries make them."""

    def __index__(self):
        return 7


@pytest.mark.parametrize("n", [np.int64(7), np.uint8(7), Index()], ids=["int64", "uint8", "index"])
def test_integer_like_orders_are_accepted(n):
    x, w = gauss_legendre(n, 0.0, 1.0)
    assert x.shape == (7,)


@pytest.mark.parametrize("n, error, message", [
    (-1, ValueError, "non-negative"),
    (np.int32(-3), ValueError, "non-negative"),
    (5.0, TypeError, "integer, not float"),  # no silent truncation of 5.5 either
    (5.5, TypeError, "integer, not float"),
    (np.float64(5), TypeError, "integer, not float64"),
    (True, TypeError, "integer, not bool"),  # a flag passed where the order belongs
    (np.True_, TypeError, "integer, not bool"),
    ("5", TypeError, "integer, not str"),
    (None, TypeError, "integer, not NoneType"),
    (2**60, ValueError, "too large"),
    (2**64, ValueError, "too large"),
    (2**200, ValueError, "too large"),
    (2**60 - 1, MemoryError, None),
])
def test_order_errors(n, error, message):
    with pytest.raises(error, match=message):
        gauss_legendre(n)


@pytest.mark.parametrize("n, error, message", [
    (0, ValueError, "at least 1"),
    (-1, ValueError, "non-negative"),
    (2.0, TypeError, "integer"),
])
def test_integrate_needs_at_least_one_node(n, error, message):
    with pytest.raises(error, match=message):
        integrate(np.exp, 0.0, 1.0, n)


@pytest.mark.parametrize("f, shape", [
    (lambda x: x[:-1], r"\(4,\)"),
    (lambda x: x[:, None], r"\(5, 1\)"),  # nodes along the wrong axis
    (lambda x: np.ones((5, 2)), r"\(5, 2\)"),
])
def test_integrand_of_the_wrong_shape(f, shape):
    with pytest.raises(ValueError, match=f"last axis has the 5 nodes.*shape {shape}"):
        integrate(f, 0.0, 1.0, 5)
