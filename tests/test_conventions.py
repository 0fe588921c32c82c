"""The package's conventions: SciPy's symmetric nodes, real signatures and
argument checks, angles, barycentric weights, and integrate as fixed_quad."""

import inspect
import math
import sys

import numpy as np
import pytest

import _kavrel
import kavrel

ORDERS = [1, 2, 3, 4, 5, 6, 99, 100, 101, 102, 999, 1000, 100_001]


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def same_bits(a, b):
    return np.array_equal(bits(a), bits(b))


def whole_rules(n):
    """Every way the package hands out the rule on [-1, 1]."""
    yield "roots_legendre", kavrel.roots_legendre(n)
    yield "gauss_legendre", kavrel.gauss_legendre(n)
    yield "rule_slice", kavrel.rule_slice(n, 0, n)
    chunks = list(kavrel.rule_chunks(n, chunk=37))
    yield "rule_chunks", (np.concatenate([c[0] for c in chunks]), np.concatenate([c[1] for c in chunks]))


@pytest.mark.parametrize("n", ORDERS)
def test_nodes_are_exact_mirror_images_around_a_centre_of_plus_zero(n):
    spec_x, spec_w = _kavrel.roots_legendre(n)
    lower = slice((n + 1) // 2, n)  # the positive nodes
    for name, (x, w) in whole_rules(n):
        assert same_bits(x[: n // 2], -x[::-1][: n // 2]), name
        if n % 2:
            assert bits(x[n // 2]) == 0, name  # +0.0, not -0.0 or cos(pi/2)
        # The positive half and every weight keep the extension's bits.
        assert same_bits(x[lower], spec_x[lower]), name
        assert same_bits(w, spec_w), name


def test_the_reflected_cosine_differs_from_the_negation_where_pi_is_rounded():
    # Why the package negates: cos(pi - theta) with pi rounded to a double moves
    # the node, so _kavrel's halves are not mirror images.
    x, _ = _kavrel.roots_legendre(3)
    assert x[0] != -x[2]
    assert kavrel.roots_legendre(3)[0][0] == -kavrel.roots_legendre(3)[0][2]


def test_an_odd_cubic_integrates_to_exactly_zero():
    assert kavrel.integrate(lambda x: 4 * x**3, -1.0, 1.0, 4) == 0.0


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 7, 100, 101, 1001])
def test_odd_integrands_integrate_to_exactly_zero(n):
    # (NumPy's x**3 is not exactly odd for every x; x * x * x is.)
    assert kavrel.integrate(lambda x: 4 * x * x * x, -1.0, 1.0, n) == 0.0
    assert kavrel.integrate(lambda x: np.sin(x) * np.cos(3 * x), -1.0, 1.0, n) == 0.0


def test_mu_as_scipy_gives_it():
    x, w, mu = kavrel.roots_legendre(7, mu=True)
    assert mu == 2.0 and type(mu) is float
    assert same_bits(x, kavrel.roots_legendre(7)[0])
    assert len(kavrel.roots_legendre(7, mu=False)) == 2


def test_reference_solver_in_the_package_has_a_centre_of_plus_zero():
    for n in (13, 23, 101):  # the solver's last iterate at the centre is tiny, of either sign
        x, w = kavrel.roots_legendre_brute(n)
        assert bits(x[n // 2]) == 0
        assert same_bits(x[: n // 2], -x[::-1][: n // 2])


# --- signatures and arguments ---------------------------------------------------------

SIGNATURES = {
    "roots_legendre": "(n: 'int', mu: 'bool' = False)",
    "roots_legendre_brute": "(n: 'int')",
    "GLPair": "(n: 'int', k: 'int')",
    "gauss_legendre": "(n: 'int', a: 'float' = -1.0, b: 'float' = 1.0)",
    "gauss_legendre_angles": "(n: 'int')",
    "barycentric_weights": "(n: 'int')",
    "rule_slice": "(n: 'int', start: 'int', stop: 'int', a: 'float' = -1.0, b: 'float' = 1.0)",
}


@pytest.mark.parametrize("name, signature", SIGNATURES.items())
def test_signatures_are_real(name, signature):
    function = getattr(kavrel, name)
    assert str(inspect.signature(function)).startswith(signature)
    doc = inspect.getdoc(function)
    assert "Parameters" in doc and "Returns" in doc


def test_keyword_only_options():
    for function in (kavrel.integrate, kavrel.rule_chunks):
        parameters = inspect.signature(function).parameters
        assert parameters["progress"].kind is inspect.Parameter.KEYWORD_ONLY
        assert parameters["chunk"].kind is inspect.Parameter.KEYWORD_ONLY
    assert inspect.signature(kavrel.integrate).parameters["args"].default == ()


ORDER_FUNCTIONS = {
    "roots_legendre": lambda n: kavrel.roots_legendre(n),
    "roots_legendre_brute": lambda n: kavrel.roots_legendre_brute(n),
    "GLPair": lambda n: kavrel.GLPair(n, 1),
    "gauss_legendre": lambda n: kavrel.gauss_legendre(n, 0.0, 1.0),
    "gauss_legendre_angles": lambda n: kavrel.gauss_legendre_angles(n),
    "barycentric_weights": lambda n: kavrel.barycentric_weights(n),
    "rule_slice": lambda n: kavrel.rule_slice(n, 0, 0),
    "rule_chunks": lambda n: kavrel.rule_chunks(n),
    "integrate": lambda n: kavrel.integrate(np.cos, 0.0, 1.0, n),
}

BAD_ORDERS = [
    (True, TypeError, "n must be an integer, not bool"),
    (np.False_, TypeError, "n must be an integer, not bool"),
    (5.0, TypeError, "n must be an integer, not float"),
    (np.float32(5), TypeError, "n must be an integer, not float32"),
    ("5", TypeError, "n must be an integer, not str"),
    (None, TypeError, "n must be an integer, not NoneType"),
    (-1, ValueError, "n must be a non-negative integer, got -1"),
    (2**64, ValueError, "too large"),
]


@pytest.mark.parametrize("n, error, message", BAD_ORDERS, ids=[repr(b[0]) for b in BAD_ORDERS])
@pytest.mark.parametrize("name", ORDER_FUNCTIONS)
def test_bad_orders_get_one_line_errors(name, n, error, message):
    with pytest.raises(error, match=message) as caught:
        ORDER_FUNCTIONS[name](n)
    assert "\n" not in str(caught.value)


@pytest.mark.parametrize("call, error, message", [
    (lambda: kavrel.roots_legendre(2**63), ValueError, "too large: no array"),
    (lambda: kavrel.roots_legendre_brute(2**31), ValueError, "too large"),
    (lambda: kavrel.GLPair(0, 1), ValueError, "at least 1"),
    (lambda: kavrel.GLPair(5, 0), ValueError, "1 <= k <= n=5, got 0"),
    (lambda: kavrel.GLPair(5, 6), ValueError, "1 <= k <= n=5, got 6"),
    (lambda: kavrel.GLPair(5, True), TypeError, "k must be an integer, not bool"),
    (lambda: kavrel.GLPair(5, 2.0), TypeError, "k must be an integer, not float"),
    (lambda: kavrel.integrate(np.cos, 0.0, 1.0, 0), ValueError, "at least 1"),
    (lambda: kavrel.integrate(None, 0.0, 1.0, 5), TypeError, "f must be callable"),
])
def test_other_argument_errors(call, error, message):
    with pytest.raises(error, match=message) as caught:
        call()
    assert "\n" not in str(caught.value)


def test_largest_orders_reach_the_core():
    p = kavrel.GLPair(2**64 - 1, 1)
    q = _kavrel.GLPair(2**64 - 1, 1)
    assert (p.theta, p.weight) == (q.theta, q.weight)


# --- angles --------------------------------------------------------------------------

@pytest.mark.parametrize("n", ORDERS)
def test_angles_are_glpair_angles_at_the_positions_of_the_rule(n):
    theta, w = kavrel.gauss_legendre_angles(n)
    x, v = _kavrel.roots_legendre(n)
    assert same_bits(w, v)
    assert np.all(np.diff(theta) < 0)
    lower = slice((n + 1) // 2, n)
    assert same_bits(np.cos(theta[lower]), x[lower])
    for i in {0, n // 2, n - 1, n // 3}:
        assert theta[i] == _kavrel.GLPair(n, n - i).theta


def test_angles_keep_what_the_nodes_lose_at_the_ends():
    # From about n = 2.3e8 on, the last node rounds to 1.0; its angle does not.
    n = 3 * 10**8
    x, _ = kavrel.rule_slice(n, n - 1, n)
    assert x[0] == 1.0
    theta = kavrel.GLPair(n, 1).theta
    one_minus_x = 2 * math.sin(theta / 2) ** 2
    assert 0 < one_minus_x < 1e-16
    assert math.isclose(one_minus_x, theta**2 / 2, rel_tol=1e-15)


# --- barycentric weights -------------------------------------------------------------

def barycentric(x, v, y, t):
    d = t[:, None] - x[None, :]
    return (v * y / d).sum(axis=1) / (v / d).sum(axis=1)


@pytest.mark.parametrize("n", [10, 31, 64, 200])
def test_barycentric_interpolation_is_accurate(n):
    x, _ = kavrel.roots_legendre(n)
    v = kavrel.barycentric_weights(n)
    assert np.max(np.abs(v)) == 1.0
    assert np.all(v[:-1] * v[1:] < 0)  # alternating
    assert same_bits(np.abs(v), np.abs(v[::-1]))

    def f(t):
        return np.exp(t) * np.cos(3 * t) + 1 / (2 + t)

    t = np.linspace(-0.999, 0.999, 1001)
    t = t[~np.isin(t, x)]
    if n >= 31:  # enough nodes to resolve f to rounding
        assert np.max(np.abs(barycentric(x, v, f(x), t) - f(t))) < 1e-12
    scipy_interpolate = pytest.importorskip("scipy.interpolate")
    p = scipy_interpolate.BarycentricInterpolator(x, f(x), wi=v)
    np.testing.assert_allclose(p(t), barycentric(x, v, f(x), t), rtol=0, atol=1e-13)


def test_barycentric_weights_are_proportional_to_the_formula():
    n = 9
    theta, w = kavrel.gauss_legendre_angles(n)
    formula = (-1.0) ** np.arange(n) * np.sin(theta) * np.sqrt(w)
    np.testing.assert_allclose(kavrel.barycentric_weights(n), formula / np.max(np.abs(formula)), rtol=1e-15)
    assert kavrel.barycentric_weights(0).shape == (0,)
    assert kavrel.barycentric_weights(1).tolist() == [1.0]


# --- integrate as fixed_quad -----------------------------------------------------------

def test_args_reach_the_integrand():
    def f(x, k, c):
        return c * x**k

    assert kavrel.integrate(f, 0.0, 1.0, 3, args=(4, 5.0)) == 1.0
    assert math.isclose(kavrel.integrate(lambda x, k: x**k, 0.0, 2.0, 2, args=3), 4.0)  # a lone argument


@pytest.mark.parametrize("f, expected", [
    (lambda x: 2.5, 7.5),
    (lambda x: np.float32(2.0), 6.0),
    (lambda x: 3, 9.0),
    (lambda x: np.array(1.0), 3.0),
    (lambda x: 1j, 3j),
])
def test_a_scalar_integrand_is_broadcast(f, expected):
    assert kavrel.integrate(f, 0.0, 3.0, 5) == expected


@pytest.mark.parametrize("f", [
    lambda x: x.astype(object),
    lambda x: None,
    lambda x: np.array(["a"] * len(x)),
    lambda x: [object()] * len(x),
])
def test_values_that_are_not_numbers_are_a_type_error(f):
    with pytest.raises(TypeError, match="real or complex numbers"):
        kavrel.integrate(f, 0.0, 1.0, 5)


def test_complex_and_integer_integrands():
    assert abs(kavrel.integrate(lambda x: np.exp(1j * x), 0.0, math.pi, 30) - 2j) < 1e-15
    assert kavrel.integrate(lambda x: np.ones(len(x), dtype=np.int64), 0.0, 2.0, 7) == 2.0
    value = kavrel.integrate(lambda x: np.stack([x + 0j, 1j * x**2]), 0.0, 1.0, 5)
    assert value.dtype == np.complex128 and value.shape == (2,)
    np.testing.assert_allclose(value, [0.5, 1j / 3], atol=1e-16)


@pytest.mark.skipif(sys.flags.optimize > 1, reason="docstrings are stripped")
def test_docstrings_state_the_conventions():
    assert "exact mirror images" in kavrel.roots_legendre.__doc__
    assert "+0.0" in kavrel.roots_legendre.__doc__
    assert "correctly rounded" in kavrel.integrate.__doc__ or "rounded once" in kavrel.integrate.__doc__


# --- accuracy of the nodes x -------------------------------------------------------------

def test_nodes_are_within_a_few_units_of_2_to_the_minus_53_of_the_exact_ones():
    # x = cos(theta) carries theta's error (a few ulps of theta) into an absolute
    # error of the same size, plus the rounding of the cosine.
    mpmath = pytest.importorskip("mpmath")
    from gl_reference import bessel_node, newton_node

    worst = 0.0
    cases = [(n, k) for n in (101, 102) for k in range(1, n // 2 + 2)]
    cases += [(n, k) for n in (560, 10**6 + 1, 987_654_321, 2**53 + 1, 2**64 - 1)
              for k in (1, 2, 21, 22, 200, (n + 1) // 2 - 1, (n + 1) // 2)]
    for n, k in cases:
        theta, _ = newton_node(n, k) if n <= 10**6 else bessel_node(n, k)
        exact = mpmath.cos(theta) if 2 * k - 1 != n else mpmath.mpf(0)  # the centre is 0
        for i, sign in ((n - k, 1), (k - 1, -1)):  # the node and its mirror
            x, _ = kavrel.rule_slice(n, i, i + 1)
            worst = max(worst, float(abs(mpmath.mpf(x[0]) - sign * exact)) * 2**53)
    assert worst <= 5.0, worst
