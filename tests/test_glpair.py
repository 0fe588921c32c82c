"""GLPair(n, k): one node and weight of the n-point Gauss-Legendre rule.

The reference values come from gl_reference (Newton on the fixed-point Legendre
recurrence, or the Bessel expansion for orders beyond its reach), rounded correctly
to double; accuracy is the integer distance in ulps from that rounded value.
The worst distances seen are printed at the end of the run.  A longer accuracy
campaign (about three minutes) runs with KAVREL_SLOW=1.
"""

import math
import random
import subprocess
import sys

import mpmath
import pytest

from _kavrel import GLPair, QuadPair
from gl_reference import (
    add_in_order,
    bessel_node,
    centre_slope,
    legendre_double,
    nearest,
    newton_node,
    reference_double,
    ulps,
)

PI = 3.141592653589793
HALF_PI = 1.5707963267948966
U64 = 2**64 - 1
THETA_ULPS = 3  # asymptotic formula, orders above 100
WEIGHT_ULPS = 5

slow = pytest.mark.slow


def mirror(value):
    return PI - value


def lower_half_end(n):
    """Largest k of the lower half, centre included: ceil(n / 2)."""
    return (n + 1) // 2


def rule(n):
    return [GLPair(n, k) for k in range(1, n + 1)]


def check_accuracy(n, k, ulp_log, group):
    pair = GLPair(n, k)
    theta, weight = reference_double(n, k)
    dt, dw = ulps(pair.theta, theta), ulps(pair.weight, weight)
    ulp_log(group, n, k, dt, dw)
    assert dt <= THETA_ULPS and dw <= WEIGHT_ULPS, (
        f"GLPair({n}, {k}) = ({pair.theta!r}, {pair.weight!r}); correctly rounded "
        f"({theta!r}, {weight!r}); off by {dt} and {dw} ulps"
    )


# ---------------------------------------------------------------------------
# known values

CL99 = -7.958923738717876  # P_99'(0) as the nearest double

WORKED = [
    (1, 1, 1.5707963267948966, 2.0),
    (2, 1, 0.9553166181245093, 1.0),
    (2, 2, mirror(0.9553166181245093), 1.0),
    (3, 1, 0.684719203002283, 0.5555555555555556),
    (3, 2, 1.5707963267948966, 2.0 / 2.25),
    (4, 1, 0.533295680249127, 0.34785484513745385),
    (4, 2, 1.2238995864703726, 0.6521451548625461),
    (4, 3, mirror(1.2238995864703726), 0.6521451548625461),
    (5, 1, 0.43663494922552215, 0.23692688505618908),
    (5, 2, 1.0021768036431216, 0.47862867049936647),
    (5, 3, 1.5707963267948966, 2.0 / (1.875 * 1.875)),
    (99, 1, 0.02416899936118312, 0.0007494736467374053),
    (99, 49, 1.5392229300352103, 0.03155766036791123),
    (99, 50, 1.5707963267948966, 2.0 / (CL99 * CL99)),
    (100, 1, 0.023928513799576872, 0.0007346344905056717),
    (100, 50, 1.5551667060340237, 0.031255423453863354),
    (100, 51, mirror(1.5551667060340237), 0.031255423453863354),
    (100, 100, mirror(0.023928513799576872), 0.0007346344905056717),
    (101, 1, 0.02369276681165102, 0.0007202317064018636),
    (101, 51, 1.5707963267948966, None),
    (201, 101, 1.5707963267948963, None),
    (1000, 1, 0.002403623645771929, 7.41333841643207e-06),
    (1000, 20, 0.062017457877856785, 0.0001946050908073345),
    (1000, 21, 0.06515738339420765, 0.0002044449021678837),
    (1000, 22, 0.06829731782576004, 0.0002142826978022177),
    (1000, 500, 1.5692263156698176, 0.003140018380182868),
    (U64, 1, 1.3036585470512109e-19, 2.1807657677258107e-38),
    (2**32 - 2, 2**31 - 1, 1.5707963264291671, 7.314590398890389e-10),
]


@pytest.mark.parametrize("n, k, theta, weight", WORKED, ids=[f"{n}-{k}" for n, k, *_ in WORKED])
def test_known_values(n, k, theta, weight):
    pair = GLPair(n, k)
    assert type(pair) is QuadPair
    assert pair.theta == theta
    if weight is not None:
        assert pair.weight == weight


def test_single_node_rule_sits_at_the_origin():
    assert GLPair(1, 1).x() == 6.123233995736766e-17


def test_docstring():
    doc = (
        "\nReturn the *k*-th Gauss\u2013Legendre node/weight pair for *n* points.\n\n"
        "Parameters\n----------\n"
        "n : int\n    Quadrature order (number of nodes).\n"
        "k : int\n    1-based index of the desired node (1 \u2264 k \u2264 n).\n\n"
        "Returns\n-------\nQuadPair\n"
    )
    # pybind11 puts its signature line first, a blank line, then the text and a newline.
    assert GLPair.__doc__ == "GLPair(n: int, k: int) -> _kavrel.QuadPair\n" + "\n" + doc + "\n"


# ---------------------------------------------------------------------------
# the reference itself


def test_reference_reproduces_closed_forms():
    with mpmath.workprec(300):
        r30 = mpmath.sqrt(30)
        cases = [
            (1, 1, mpmath.mpf(0), mpmath.mpf(2)),
            (2, 1, 1 / mpmath.sqrt(3), mpmath.mpf(1)),
            (3, 1, mpmath.sqrt(mpmath.mpf(3) / 5), mpmath.mpf(5) / 9),
            (3, 2, mpmath.mpf(0), mpmath.mpf(8) / 9),
            (4, 1, mpmath.sqrt((15 + 2 * r30) / 35), (18 - r30) / 36),
            (4, 2, mpmath.sqrt((15 - 2 * r30) / 35), (18 + r30) / 36),
        ]
        for n, k, x, w in cases:
            theta, weight = newton_node(n, k)
            assert abs(theta - mpmath.acos(x)) < mpmath.mpf(10) ** -50, (n, k)
            assert abs(weight / w - 1) < mpmath.mpf(10) ** -24, (n, k)


@pytest.mark.parametrize("n", [1000, 10**4])
def test_bessel_expansion_agrees_with_recurrence(n):
    # What lets the expansion stand in for the recurrence at large n: its error
    # shrinks like rho^-4 (measured coefficients below 0.02 for the angle, 0.05 for
    # the weight), i.e. below 1e-40 relative from n = 10^9 on.  Without the rho^-2
    # terms the error is of order rho^-2, as the leading asymptotics predict.
    rho = n + mpmath.mpf(1) / 2
    for k in [1, 2, 21, n // 8, n // 3, n // 2]:
        theta, weight = newton_node(n, k)
        with mpmath.workprec(300):
            t_exp, w_exp = bessel_node(n, k)
            t_lead, w_lead = bessel_node(n, k, corrected=False)
            assert abs(t_exp / theta - 1) * rho**4 < 0.03, k
            assert abs(w_exp / weight - 1) * rho**4 < 0.06, k
            assert 0.04 < abs(t_lead / theta - 1) * rho**2 < 0.06, k
            assert 0.07 < abs(w_lead / weight - 1) * rho**2 < 0.09, k


# ---------------------------------------------------------------------------
# stored orders 1..100

STORED = range(1, 101)


@pytest.mark.parametrize("n", STORED)
def test_stored_rule_is_ordered_symmetric_and_sums_to_two(n):
    pairs = rule(n)
    thetas = [p.theta for p in pairs]
    assert 0.0 < thetas[0] and thetas[-1] < PI
    assert all(a < b for a, b in zip(thetas, thetas[1:]))
    for k in range(lower_half_end(n) + 1, n + 1):
        low, high = pairs[n - k], pairs[k - 1]
        assert high.theta == PI - low.theta, k
        assert high.weight == low.weight, k
    # Nearest-double weights added one by one: the roundings of the additions
    # alone can take the sum 1.5 ulp(2) below 2 (order 54).
    assert abs(add_in_order(p.weight for p in pairs) - 2.0) <= 2 * math.ulp(2.0)


@pytest.mark.parametrize("n", STORED)
def test_stored_nodes_are_zeros_of_legendre(n):
    for k in range(1, n + 1):
        p_n, _ = legendre_double(n, GLPair(n, k).x())
        assert abs(p_n) < 1e-12, k


@pytest.mark.parametrize("n", STORED)
def test_stored_entries_are_nearest_doubles(n):
    for k in range(1, n // 2 + 1):  # nodes below the centre
        pair = GLPair(n, k)
        assert (pair.theta, pair.weight) == reference_double(n, k), k
    if n % 2:
        slope = nearest(centre_slope(n))
        centre = GLPair(n, lower_half_end(n))
        assert centre.theta == HALF_PI
        assert centre.weight == 2.0 / (slope * slope)


@pytest.mark.parametrize("n, slope", [(1, 1.0), (3, -1.5), (5, 1.875), (99, CL99)])
def test_centre_slope(n, slope):
    assert nearest(centre_slope(n)) == slope


# ---------------------------------------------------------------------------
# orders above 100: the asymptotic formula against the reference

JUST_ABOVE = list(range(101, 111)) + [560]


@pytest.mark.parametrize("n", JUST_ABOVE)
def test_every_node_just_above_the_tables(n, ulp_log):
    for k in range(1, lower_half_end(n) + 1):
        check_accuracy(n, k, ulp_log, "orders 101-110, 560: every node")
    pairs = rule(n)
    thetas = [p.theta for p in pairs]
    assert 0.0 < thetas[0] and thetas[-1] < PI
    assert all(a < b for a, b in zip(thetas, thetas[1:]))
    for k in range(lower_half_end(n) + 1, n + 1):
        assert pairs[k - 1].theta == PI - pairs[n - k].theta, k
        assert pairs[k - 1].weight == pairs[n - k].weight, k


def sample_indices(n, extra_random, seed):
    """1, 2, the 20/21 switch of the zero source, the nodes next to the centre, a few at random."""
    c = lower_half_end(n)
    ks = {1, 2, 20, 21, 22, 23, c - 1, c}
    rng = random.Random(seed)
    ks |= {rng.randrange(24, c - 1) for _ in range(extra_random)}
    return sorted(k for k in ks if 1 <= k <= c)


SAMPLED = [
    (n, k)
    for n in (150, 1000, 4097, 10**4, 10**5)
    for k in sample_indices(n, 3, seed=n)
] + [(10**6, 21), (10**6, 500_000)]


@pytest.mark.parametrize("n, k", SAMPLED, ids=[f"{n}-{k}" for n, k in SAMPLED])
def test_sampled_nodes(n, k, ulp_log):
    check_accuracy(n, k, ulp_log, f"order {n}: sampled nodes")


HUGE = (
    [(n, k) for n in (10**7 + 1, 987_654_321) for k in (1, 21, lower_half_end(n))]
    + [(2**32 - 1, k) for k in (1, 2, 21, 2**31 - 1, 2**31)]
    + [(2**32 - 2, 2**31 - 1)]
    + [(2**40, k) for k in sample_indices(2**40, 2, seed=40)]
    + [(2**53 + 1, k) for k in (1, 21, 2**52, 2**52 + 1)]
    + [(2**63, k) for k in sample_indices(2**63, 2, seed=63)]
    + [(U64, k) for k in sample_indices(U64, 3, seed=64)]
)


@pytest.mark.parametrize("n, k", HUGE, ids=[f"{n}-{k}" for n, k in HUGE])
def test_huge_orders(n, k, ulp_log):
    check_accuracy(n, k, ulp_log, "orders 1e7 .. 2^64-1: sampled nodes")


# ---------------------------------------------------------------------------
# symmetry and order in huge rules

REFLECTED = [
    (U64, U64),
    (U64, U64 - 20),
    (U64, 2**63 + 1),
    (2**64 - 2, 2**63),
    (2**63 + 1, 2**62 + 2),
    (2**63, 2**62 + 1),
    (2**53 + 1, 2**52 + 2),
    (2**32 - 1, 2**32 - 2),
]


@pytest.mark.parametrize("n, k", REFLECTED, ids=[f"{n}-{k}" for n, k in REFLECTED])
def test_upper_half_of_huge_rules_is_the_reflection(n, k):
    high, low = GLPair(n, k), GLPair(n, n + 1 - k)
    assert high.theta == PI - low.theta
    assert high.weight == low.weight


# The last order came up in a scan of random orders above 2^50.
MIDDLES = [2**32 - 1, 2**40, 2**53 + 1, 2**63, 2**63 + 1, 2**64 - 2, U64,
           14_800_304_129_942_055_647]


@pytest.mark.parametrize("n", MIDDLES)
def test_angles_do_not_fall_across_the_middle_of_huge_rules(n):
    c = lower_half_end(n)
    thetas = [GLPair(n, k).theta for k in range(c - 2, c + 3)]
    if n < 2**50:
        assert all(a < b for a, b in zip(thetas, thetas[1:])), thetas
    else:
        # Neighbours lie only a few ulps of pi/2 apart, as close as the formula's own
        # error of up to 3 ulps on each side of the middle: a node may step back by
        # that much, never more.
        assert all(b - a >= -4 * math.ulp(PI / 2) for a, b in zip(thetas, thetas[1:])), thetas


# ---------------------------------------------------------------------------
# arguments

OUTSIDE = [(0, 0), (0, 1), (1, 0), (1, 2), (5, 6), (U64, 0), (101, 102)]


@pytest.mark.parametrize("n, k", OUTSIDE)
def test_outside_the_domain(n, k):
    with pytest.raises(ValueError) as info:
        GLPair(n, k)
    assert str(info.value) == f"GLPair(n={n}, k={k}) is outside the domain n >= 1, 1 <= k <= n"


NOT_UINT64 = [(5, 2.0), (5.0, 1), (-1, 1), (5, -1), (2**64, 1), (5, 2**64), ("3", 1), (None, 1)]


@pytest.mark.parametrize("n, k", NOT_UINT64, ids=[f"{n!r}-{k!r}" for n, k in NOT_UINT64])
def test_arguments_that_are_not_64_bit_unsigned_integers(n, k):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        GLPair(n, k)


def test_bools_are_integers():
    assert GLPair(True, True).weight == 2.0
    assert GLPair(2, True).theta == GLPair(2, 1).theta
    with pytest.raises(ValueError, match=r"^GLPair\(n=1, k=2\) "):
        GLPair(True, 2)
    with pytest.raises(ValueError, match=r"^GLPair\(n=0, k=0\) "):
        GLPair(False, False)


def test_keywords():
    expected = GLPair(7, 3)
    for pair in (GLPair(n=7, k=3), GLPair(k=3, n=7), GLPair(7, k=3)):
        assert (pair.theta, pair.weight) == (expected.theta, expected.weight)
    with pytest.raises(TypeError):
        GLPair(n=7)
    with pytest.raises(TypeError):
        GLPair(7, 3, k=3)


def test_each_call_returns_a_new_pair():
    a, b = GLPair(1000, 21), GLPair(1000, 21)
    assert a is not b
    assert (a.theta, a.weight) == (b.theta, b.weight)


def test_process_survives_rejected_calls():
    code = (
        "from _kavrel import GLPair\n"
        f"for args in {OUTSIDE + NOT_UINT64!r}:\n"
        "    try:\n"
        "        GLPair(*args)\n"
        "    except (ValueError, TypeError):\n"
        "        pass\n"
        "    else:\n"
        "        raise SystemExit(f'accepted {args}')\n"
        f"GLPair({U64}, {U64}); GLPair({U64}, 1)\n"
        "print('alive')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (out.returncode, out.stdout) == (0, "alive\n"), out.stderr


# ---------------------------------------------------------------------------
# long campaign (KAVREL_SLOW=1)


@slow
@pytest.mark.parametrize("n", list(range(111, 401)) + [1000, 4097])
def test_slow_every_node(n, ulp_log):
    for k in range(1, lower_half_end(n) + 1):
        check_accuracy(n, k, ulp_log, "slow: every node of 111-400, 1000, 4097")


@slow
def test_slow_random_moderate_orders(ulp_log):
    rng = random.Random(7)
    for _ in range(400):
        n = int(10 ** rng.uniform(2.01, 5.3))
        check_accuracy(n, rng.randrange(1, lower_half_end(n) + 1), ulp_log,
                       "slow: random nodes, orders 100-2e5")


@slow
@pytest.mark.parametrize("k", sample_indices(10**6, 2, seed=6))
def test_slow_order_a_million(k, ulp_log):
    check_accuracy(10**6, k, ulp_log, "slow: order 1e6")


@slow
@pytest.mark.parametrize("n, k", [(10**7, 1), (10**7, 21), (10**7, 5 * 10**6)])
def test_slow_recurrence_at_ten_million(n, k, ulp_log):
    theta, weight = newton_node(n, k)
    pair = GLPair(n, k)
    dt, dw = ulps(pair.theta, nearest(theta)), ulps(pair.weight, nearest(weight))
    ulp_log("slow: order 1e7 by the recurrence", n, k, dt, dw)
    assert dt <= THETA_ULPS and dw <= WEIGHT_ULPS
    assert (nearest(theta), nearest(weight)) == reference_double(n, k)  # expansion agrees


@slow
def test_slow_random_large_orders(ulp_log):
    rng = random.Random(11)
    for i in range(2000):
        n = min(int(2 ** rng.uniform(math.log2(2e6), 64)), U64)
        c = lower_half_end(n)
        k = [rng.randrange(1, 60), rng.randrange(1, c + 1), c - rng.randrange(0, 5)][i % 3]
        check_accuracy(n, k, ulp_log, "slow: random nodes, orders 2e6-2^64")
