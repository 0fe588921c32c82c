"""Rules mapped to an interval [a, b]: every node strictly inside, and each node's
distance from its nearer end accurate to a few ulps, however close it lies."""

import math
import random

import mpmath
import numpy as np
import pytest
from cli_run import assert_one_line_error, kavrel_cli, parse, same_doubles
from gl_reference import bessel_node, nearest, newton_node, ulps

import kavrel
import kavrel.dask as kd


def up(x, steps=1):
    for _ in range(steps):
        x = math.nextafter(x, math.inf)
    return x


def positions(n, edge=300):
    """Slices that cover both ends of the n-point rule and its middle."""
    if n <= 3 * edge:
        return [(0, n)]
    middle = n // 2 - edge // 2
    return [(0, edge), (middle, middle + edge), (n - edge, n)]


def assert_strictly_inside(n, a, b):
    low, high = min(a, b), max(a, b)
    for start, stop in positions(n):
        x, w = kavrel.rule_slice(n, start, stop, a, b)
        outside = x[(x <= low) | (x >= high)]
        assert outside.size == 0, f"n={n} on [{a!r}, {b!r}]: nodes {outside[:5]} on or outside"
        assert np.all(w * math.copysign(1.0, b - a) >= 0)  # tiny weights may underflow to 0


HARD_INTERVALS = [
    (-2.6880167697271418, -1.9608264327751361),  # found by a random search: a node landed past b
    (0.0, 1.0),
    (1000.0, 1001.0),
    (1.0, 0.0),  # reversed
    (-1e308, 7e307),  # huge ends
    (1e-300, 3e-300),  # tiny ends
    (0.0, 1e-310),  # subnormal, but room for many nodes
    (1.0, up(1.0, 10**6)),  # a million ulps wide
    (-5e-324, 5e-324),
]


@pytest.mark.parametrize("a, b", HARD_INTERVALS)
@pytest.mark.parametrize("n", [1, 2, 3, 100, 101, 4097, 2**27, 10**12, 2**40])
def test_no_node_on_or_outside_a_hard_interval(n, a, b):
    try:
        kavrel.rule_slice(n, 0, 0, a, b)
    except ValueError as e:  # too narrow for n distinct nodes
        assert "too few" in str(e)
        return
    assert_strictly_inside(n, a, b)


def test_no_node_on_or_outside_random_intervals():
    rng = random.Random(20261215)
    for _ in range(200):
        n = rng.choice([rng.randrange(1, 5000), rng.randrange(1, 2**40)])
        scale = 10.0 ** rng.uniform(-300, 300)
        a = rng.uniform(-1, 1) * scale
        b = a + rng.uniform(1e-15, 1) * scale * rng.choice([-1, 1])
        if a == b or not math.isfinite(b - a):
            continue
        try:
            kavrel.rule_slice(n, 0, 0, a, b)
        except ValueError:
            continue
        assert_strictly_inside(n, a, b)


def test_the_adversarys_whole_rule_stays_inside_and_integrates_to_the_end():
    a, b, n = -2.6880167697271418, -1.9608264327751361, 2**27
    x, w = kavrel.gauss_legendre(n, a, b)
    assert x[0] > a and x[-1] < b
    value = kavrel.integrate(lambda t: np.sqrt(b - t), a, b, n)
    assert value == pytest.approx(2 / 3 * (b - a) ** 1.5, rel=1e-14)


@pytest.mark.parametrize("n, width", [(1, 2), (3, 4), (5, 6), (100, 101)])
def test_an_interval_just_wide_enough_gives_distinct_nodes_inside(n, width):
    a, b = 1.0, up(1.0, width)
    x, w = kavrel.gauss_legendre(n, a, b)
    assert np.all(x > a) and np.all(x < b)
    assert np.all(np.diff(x) >= 0)


@pytest.mark.parametrize("call", [
    lambda a, b: kavrel.gauss_legendre(3, a, b),
    lambda a, b: kavrel.rule_slice(3, 0, 1, a, b),
    lambda a, b: next(kavrel.rule_chunks(3, a, b)),
    lambda a, b: kavrel.integrate(np.cos, a, b, 3),
    lambda a, b: kd.gauss_legendre(3, a, b, chunks=2),
    lambda a, b: kd.integrate(np.cos, a, b, 3, chunks=2),
], ids=["gauss_legendre", "rule_slice", "rule_chunks", "integrate", "dask.gauss_legendre", "dask.integrate"])
@pytest.mark.parametrize("a, b", [(0.0, 5e-324), (0.0, 1.5e-323), (1.0, up(1.0, 3)), (up(1.0, 3), 1.0)])
def test_an_interval_without_room_for_the_nodes_is_refused(call, a, b):
    with pytest.raises(ValueError, match=r"^the interval \[.*\] holds [0-2] doubles inside, "
                                         r"too few for 3 distinct nodes$"):
        call(a, b)


def test_the_command_line_refuses_an_interval_without_room():
    assert_one_line_error(kavrel_cli(5, "--interval", "0", "5e-324"), "too few for 5 distinct nodes")


@pytest.mark.parametrize("a, b", [(False, 1.0), (0.0, True), (np.True_, 2.0)])
def test_bools_are_not_interval_ends(a, b):
    with pytest.raises(TypeError, match="real numbers"):
        kavrel.gauss_legendre(3, a, b)


@pytest.mark.parametrize("end", [10**400, -(10**400)])
def test_an_end_beyond_the_doubles_is_a_value_error(end):
    with pytest.raises(ValueError, match="finite"):
        kavrel.gauss_legendre(3, 0.0, end)


# --- accuracy -----------------------------------------------------------------------


def exact_angle(n, k):
    return (newton_node(n, k) if n <= 1000 else bessel_node(n, k))[0]


def lower_half_angle(n, i):
    """The angle of the mirror pair of position i: position i holds node n - i,
    whose mirror is node i + 1."""
    return kavrel.GLPair(n, min(i + 1, n - i)).theta


@pytest.mark.parametrize("n", [10**3, 10**6, 10**8, 10**10, 10**12])
def test_nodes_near_0_on_0_1_keep_their_relative_accuracy(n):
    """(1 - cos theta)/2 to a few ulps: within 2 of the exact value for the node's
    own angle, and within 8 of the exact node (the angle's own error, up to 3
    ulps, counts twice in 1 - cos theta ~ theta^2 / 2)."""
    count = 120
    x, _ = kavrel.rule_slice(n, 0, count, 0.0, 1.0)
    with mpmath.workprec(320):
        for i in range(count):
            own = (1 - mpmath.cos(mpmath.mpf(lower_half_angle(n, i)))) / 2
            exact = (1 - mpmath.cos(exact_angle(n, i + 1))) / 2
            assert ulps(float(x[i]), nearest(own)) <= 2, (n, i)
            assert ulps(float(x[i]), nearest(exact)) <= 8, (n, i)


@pytest.mark.parametrize("n", [10**3, 10**8, 10**12])
@pytest.mark.parametrize("a, b", [(1000.0, 1001.0), (-1001.0, -1000.0), (-3.0, 5.0)])
def test_nodes_at_both_ends_are_within_an_ulp_of_the_exact_node(n, a, b):
    """Near an end far from 0 a node can only be as exact as a double there holds
    it: within about one ulp of the node (mid + half * x put them on the ends)."""
    count = 60
    for start in (0, n - count):
        x, _ = kavrel.rule_slice(n, start, start + count, a, b)
        with mpmath.workprec(320):
            for j, i in enumerate(range(start, start + count)):
                k = min(i + 1, n - i)
                d = (b - a) * (1 - mpmath.cos(exact_angle(n, k))) / 2
                exact = a + d if i < n // 2 else b - d
                assert ulps(float(x[j]), math.copysign(nearest(abs(exact)), exact)) <= 1, (n, a, i)


def test_nodes_on_0_1_never_round_to_the_ends():
    """mid + half * x put the first node of order 3e8 on 0 and the last on 1."""
    n = 3 * 10**8
    x, _ = kavrel.rule_slice(n, 0, 5, 0.0, 1.0)
    y, _ = kavrel.rule_slice(n, n - 5, n, 0.0, 1.0)
    assert 0.0 < x[0] < 2e-17 and y[-1] < 1.0
    assert np.all(np.diff(x) > 0)


def test_log_integrates_to_its_value_with_3e8_nodes():
    with np.errstate(divide="raise"):
        value = kavrel.integrate(np.log, 0.0, 1.0, 3 * 10**8)
    assert value == pytest.approx(-1.0, rel=1e-14)


@pytest.mark.slow
def test_log_integrates_to_its_value_streamed_with_1e10_nodes():
    with np.errstate(divide="raise"):
        value = kavrel.integrate(np.log, 0.0, 1.0, 10**10)
    assert value == pytest.approx(-1.0, rel=1e-14)


# --- what the map keeps -------------------------------------------------------------


@pytest.mark.parametrize("n", [1, 2, 7, 100, 101, 1000, 100001])
@pytest.mark.parametrize("a, b", [(0.0, 1.0), (3.0, -2.0), (1000.0, 1001.0)])
def test_weights_are_those_of_the_rule_scaled_by_the_half_width(n, a, b):
    _, v = kavrel.roots_legendre(n)
    _, w = kavrel.gauss_legendre(n, a, b)
    assert w.tobytes() == (v * ((b - a) / 2)).tobytes()


@pytest.mark.parametrize("n", [1, 2, 5, 100, 101, 1001, 100000])
@pytest.mark.parametrize("c", [1.0, 3.0, 1e-200, 7e300])
def test_an_interval_symmetric_about_zero_gives_exact_mirror_images(n, c):
    x, w = kavrel.gauss_legendre(n, -c, c)
    assert np.array_equal(x, -x[::-1]) and np.array_equal(w, w[::-1])


@pytest.mark.parametrize("n", [5, 100, 101, 1001, 10**6])
def test_minus_one_to_one_keeps_the_symmetric_rule_bit_for_bit(n):
    x, w = kavrel.roots_legendre(n)
    y, v = kavrel.gauss_legendre(n, -1.0, 1.0)
    assert x.tobytes() == y.tobytes() and w.tobytes() == v.tobytes()


def test_chunks_and_slices_of_a_mapped_rule_are_the_whole_rule():
    n, a, b = 100001, 0.25, 7.5
    x, w = kavrel.gauss_legendre(n, a, b)
    chunks = list(kavrel.rule_chunks(n, a, b, chunk=9999))
    assert np.concatenate([c[0] for c in chunks]).tobytes() == x.tobytes()
    assert np.concatenate([c[1] for c in chunks]).tobytes() == w.tobytes()
    assert kd.gauss_legendre(n, a, b, chunks=3333)[0].compute().tobytes() == x.tobytes()


def test_the_command_line_interval_gives_the_mapped_rule():
    result = kavrel_cli(7, "--interval", "0", "1e-300", "--format", "npy")
    assert result.returncode == 0, result.stderr
    assert same_doubles(parse("npy", result.stdout), kavrel.gauss_legendre(7, 0.0, 1e-300))
