"""Exact sums of products: kavrel._native.ExactSums against exact rational sums.

Every expectation is the exact sum of the exact products, as a Fraction, rounded
once to the nearest double (CPython's int / int true division rounds correctly and
raises OverflowError past the largest double), with IEEE rules for non-finite terms.
Results are compared bit for bit.
"""

import json
import math
import os
import pickle
import struct
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

from kavrel._native import ExactSums

MAX = float.fromhex("0x1.fffffffffffffp+1023")
TINY = math.ldexp(1.0, -1074)  # the smallest subnormal
HALF_ULP_OF_MAX = math.ldexp(1.0, 970)


def rounded(total: Fraction) -> float:
    """The Fraction rounded once to the nearest double, ties to even."""
    try:
        return total.numerator / total.denominator
    except OverflowError:
        return math.inf if total > 0 else -math.inf


# Every product of two finite doubles is an integer multiple of 2^-SCALE.
SCALE = 2 * 1074


def exact_sum(w, y) -> float:
    """sum(w[i] * y[i]) with every product exact, rounded once."""
    nan = plus = minus = False
    scaled = 0  # the exact sum times 2^SCALE
    for a, b in zip(map(float, w), map(float, y)):
        if math.isfinite(a) and math.isfinite(b):
            (na, da), (nb, db) = a.as_integer_ratio(), b.as_integer_ratio()
            scaled += (na * nb) << (SCALE - (da * db).bit_length() + 1)
            continue
        p = a * b  # the IEEE class of the product: NaN for a NaN factor or 0 * inf
        if math.isnan(p):
            nan = True
        elif p > 0:
            plus = True
        else:
            minus = True
    if nan or (plus and minus):
        return math.nan
    if plus or minus:
        return math.inf if plus else -math.inf
    return rounded(Fraction(scaled, 1 << SCALE))


def bits(x: float) -> str:
    """Comparable bits: every NaN alike, zeros by sign."""
    return "nan" if math.isnan(x) else struct.pack("<d", x).hex()


def one_sum(w, y) -> float:
    sums = ExactSums(1)
    sums.add(np.asarray(w, dtype=np.float64), np.asarray(y, dtype=np.float64).reshape(1, -1))
    return float(sums.values()[0])


def cancelling(seed: int, pairs: int, spread: int, small: int):
    """Large products of both signs that cancel exactly, and a few small ones, shuffled."""
    rng = np.random.default_rng(seed)
    big_w = rng.uniform(1.0, 2.0, pairs) * np.exp2(rng.integers(0, spread, pairs))
    big_y = rng.uniform(-2.0, 2.0, pairs) * np.exp2(rng.integers(0, spread, pairs))
    w = np.concatenate([big_w, big_w, rng.uniform(0.0, 1.0, small)])
    y = np.concatenate([big_y, -big_y, rng.uniform(-1.0, 1.0, small)])
    order = rng.permutation(w.size)
    return w[order], y[order]


def wide(seed: int, count: int, low: int, high: int):
    """Random doubles of both signs whose exponents span [low, high)."""
    rng = np.random.default_rng(seed)
    w = rng.uniform(1.0, 2.0, count) * np.exp2(rng.integers(low, high, count).astype(float))
    y = rng.uniform(-2.0, 2.0, count) * np.exp2(rng.integers(low, high, count).astype(float))
    return w, y


# (w, y) whose exact sum w @ y gets wrong or that sit on an edge of the arithmetic.
CASES = {
    "empty": ([], []),
    "cancel to one": ([1.0, 1.0, 1.0], [1e100, 1.0, -1e100]),
    "products overflow, sum does not": ([1e300, -1e300, 1.0], [1e300, 1e300, 3.0]),
    "overflowing products leave a large finite sum": (
        [2.0**1000, -(2.0**1000)], [2.0**30, 2.0**30 - 1.0]),
    "products underflow, sum does not": ([2.0**-600, 2.0**-600], [2.0**-500, -(2.0**-500) + 2.0**-540]),
    "an underflowing product breaks a tie": ([1.0, 1.0, 2.0**-600], [1.0, 2.0**-53, 2.0**-600]),
    "tie to even, down": ([1.0, 1.0], [1.0, 2.0**-53]),
    "tie to even, up": ([1.0, 1.0], [1.0 + 2.0**-52, 2.0**-53]),
    "just above a tie": ([1.0, 1.0, 2.0**-100], [1.0, 2.0**-53, 2.0**-100]),
    "subnormal factors": ([TINY, 3 * TINY, -(2.0**-1030)], [3.0, 0.5, 0.75]),
    "subnormal tie to zero": ([TINY], [0.5]),
    "subnormal tie to even, up": ([3 * TINY], [0.5]),
    "negative result rounds to minus zero": ([-TINY], [0.5]),
    "just above half the smallest subnormal": ([TINY, 2.0**-600], [0.5, 2.0**-600]),
    "cancellation down to a subnormal": ([1.0, -1.0, TINY], [1.0, 1.0, 0.75]),
    "signed zeros sum to plus zero": ([-0.0, 0.0, -0.0], [1.0, -1.0, -0.0]),
    "exact cancellation is plus zero": ([2.0, -1.0], [-0.5, -1.0]),
    "sum overflows": ([MAX, MAX], [1.0, 1.0]),
    "largest double plus half an ulp ties to infinity": ([MAX, 1.0], [1.0, HALF_ULP_OF_MAX]),
    "largest double plus just under half an ulp": ([MAX, 1.0, -1.0], [1.0, HALF_ULP_OF_MAX, 1.0]),
    "minus infinity by overflow": ([-MAX, -1.0], [1.0, HALF_ULP_OF_MAX]),
    "exactly two to the 1024": ([2.0**1023], [2.0]),
    "largest products": ([MAX, -MAX, MAX], [MAX, MAX, 1.0]),
    "smallest products": ([TINY, TINY, -TINY, 1.0], [TINY, TINY, TINY, -TINY]),
    "NaN factor": ([1.0, math.nan, 2.0], [1.0, 1.0, 2.0]),
    "NaN times zero": ([0.0], [math.nan]),
    "zero times infinity": ([0.0, 1.0], [math.inf, 1.0]),
    "infinity minus infinity": ([math.inf, math.inf], [1.0, -1.0]),
    "infinities of one sign": ([math.inf, -2.0, 1e300], [2.0, -math.inf, 1e300]),
    "minus infinity beside finite overflow": ([-math.inf, MAX, MAX], [1.0, MAX, MAX]),
    "heavy cancellation": cancelling(1, 300, 60, 5),
    "heavy cancellation across the exponent range": cancelling(2, 200, 900, 3),
    "random wide exponents": wide(3, 400, -1100, 1000),
    "random exponents near underflow": wide(4, 400, -1074, -900),
    "random exponents near overflow": wide(5, 400, 900, 1023),
}


def among_ordinary_products(w, y, seed=0):
    """The terms spread through a long batch of ordinary products that cancel exactly.

    Long batches take other paths than a few terms do: blocks of products of
    similar size, with the odd term among them.
    """
    rng = np.random.default_rng(seed)
    filler = 700
    fw = rng.uniform(0.5, 1.0, filler)
    fy = rng.uniform(-1.0, 1.0, filler) * np.exp2(rng.integers(-3, 3, filler).astype(float))
    long_w = np.concatenate([fw, fw, np.asarray(w, dtype=np.float64)])
    long_y = np.concatenate([fy, -fy, np.asarray(y, dtype=np.float64)])
    order = rng.permutation(long_w.size)
    return long_w[order], long_y[order]


@pytest.mark.parametrize("batch", ["alone", "in a long batch"])
@pytest.mark.parametrize("name", CASES)
def test_equals_the_exact_sum_rounded_once(name, batch):
    w, y = CASES[name]
    if batch != "alone":
        w, y = among_ordinary_products(w, y)
    assert bits(one_sum(w, y)) == bits(exact_sum(w, y))


def test_heavy_cancellation_is_where_plain_summation_fails():
    w, y = cancelling(1, 300, 60, 5)
    exact = exact_sum(w, y)
    assert abs(float(np.dot(w, y)) - exact) > 1e6 * abs(exact)
    assert one_sum(w, y) == exact


def repeated(pairs, counts):
    """Products given pair by pair, each repeated count times, and their exact sum."""
    w = np.repeat([p[0] for p in pairs], counts)
    y = np.repeat([p[1] for p in pairs], counts)
    total = sum((count * Fraction(a) * Fraction(b) for (a, b), count in zip(pairs, counts)), Fraction(0))
    return w, y, rounded(total)


LARGEST_MANTISSA = 2.0 - 2.0**-52
# Batch lengths on both sides of every internal threshold: small batches,
# binning, parallel splitting, and bins kept for 2^20 products or more.
LENGTHS = [1, 7, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 2**16 - 1, 2**16, 2**16 + 1,
           2**20 - 1, 2**20, 2**20 + 1, 2**21 + 3]


@pytest.mark.parametrize("count", LENGTHS)
def test_long_runs_of_the_largest_mantissas(count):
    # One bin receives every product, each as large as a product of mantissas can be,
    # and a last product of the other sign takes almost everything away again.
    pairs = [(LARGEST_MANTISSA, LARGEST_MANTISSA), (LARGEST_MANTISSA, -LARGEST_MANTISSA), (1.0, 2.0**-70)]
    w, y, expected = repeated(pairs, [count, count - 1, 3])
    assert bits(one_sum(w, y)) == bits(expected)
    assert bits(one_sum(w[::-1].copy(), y[::-1].copy())) == bits(expected)


@pytest.mark.parametrize("count", LENGTHS)
def test_long_runs_that_cancel_to_a_subnormal(count):
    # Mixed exponents and signs over the whole batch; only the smallest term survives.
    pairs = [(3.0, 2.0**600), (-1.5, 2.0**601), (2.0**-1000, -(2.0**-80)), (TINY, 0.75)]
    w, y, expected = repeated(pairs, [count, count, count, 1])
    order = np.random.default_rng(count).permutation(w.size)
    assert bits(one_sum(w[order], y[order])) == bits(expected)


@pytest.mark.parametrize("count", [100, 5000, 70000])
def test_random_batches_equal_the_exact_sum(count):
    w, y = wide(count, count, -300, 300)
    w[:: max(1, count // 50)] = 0.0
    got = one_sum(w, y)
    assert bits(got) == bits(exact_sum(w, y))
    # Any split gives the same bits.
    halves = ExactSums(1)
    halves.add(w[: count // 3], y[: count // 3].reshape(1, -1))
    halves.add(w[count // 3 :], y[count // 3 :].reshape(1, -1))
    assert bits(float(halves.values()[0])) == bits(got)


@pytest.mark.parametrize("below", range(8, 24))
def test_the_last_bit_of_a_product_far_below_the_largest(below):
    # One product 2^-below times the largest of its batch, which sits at the
    # bottom of [64, 128) and cancels; the small product's rounded value is taken
    # away again later, so the sum is its rounding error w * y - fl(w * y), whose
    # last bit is the exact product's, 105 bits below its top.
    rng = np.random.default_rng(below)
    odd_mantissas = rng.integers(3 * 2**50, 2**52, 2) * 2 + 1  # in [1.5, 2) * 2^52
    w_small = float(odd_mantissas[0]) / 2**52
    y_small = float(odd_mantissas[1]) / 2**52 * 2.0 ** (5 - below)
    assert 2.0 ** (6 - below) <= w_small * y_small < 2.0 ** (7 - below)
    w = np.zeros(128)
    y = np.zeros(128)
    w[:3], y[:3] = [1.0, 1.0, w_small], [64.5, -64.5, y_small]
    w[64], y[64] = w_small * y_small, -1.0
    assert exact_sum(w, y) != 0.0
    assert bits(one_sum(w, y)) == bits(exact_sum(w, y))


@pytest.mark.parametrize("spread", [4, 12, 14, 16, 18, 24, 70])
def test_products_of_full_mantissas_spread_over_many_bits(spread):
    # Large products in [64, 128), each with its negative four places on, and
    # between them small ones about 2^-spread of that; all 106-bit exact
    # products, so the small ones' last bits lie over 100 bits below the large
    # ones'.  Then every small product's rounded value p = fl(w * y) is taken
    # away again, as p * -1: what is left is the sum of the small products'
    # rounding errors w * y - p, which their last bits decide.
    rng = np.random.default_rng(spread)
    count = 4096
    w = rng.uniform(1.0, 2.0, count)
    y = rng.uniform(1.0, 2.0, count) * 2.0 ** (4 - spread) * rng.choice([-1.0, 1.0], count)
    large = np.zeros(count, dtype=bool)
    large[::8] = large[4::8] = True
    w[::8] = w[4::8] = rng.uniform(1.0, 1.4, count // 8)
    y[::8] = rng.uniform(64.0, 90.0, count // 8)
    y[4::8] = -y[::8]
    assert bits(one_sum(w, y)) == bits(exact_sum(w, y))
    small_w, small_y = w[~large], y[~large]
    w_errors = np.concatenate([w, small_w * small_y])
    y_errors = np.concatenate([y, np.full(small_w.size, -1.0)])
    assert bits(one_sum(w_errors, y_errors)) == bits(exact_sum(w_errors, y_errors))


def test_realistic_rule_and_cosine_against_the_exact_sum():
    from kavrel import _native

    x, w = _native.rule(2000, "symmetric", -1.0, 1.0)
    y = np.cos(x)
    assert bits(one_sum(w, y)) == bits(exact_sum(w, y))


@pytest.mark.parametrize("view", ["constant", "reversed", "every third", "transposed"])
def test_strided_views_of_y(view):
    w, y = wide(7, 3000, -40, 40)
    base = np.stack([y, -2.0 * y, y[::-1].copy()])
    if view == "constant":
        y2d = np.broadcast_to(np.array([[1.25], [-3.0], [2.0**-1060]]), (3, w.size))
    elif view == "reversed":
        y2d = base[::-1, ::-1]
    elif view == "every third":
        y2d = np.repeat(base, 3, axis=1)[:, ::3]
    else:
        y2d = np.asfortranarray(base)
    assert y2d.dtype == np.float64
    sums = ExactSums(3)
    sums.add(w, y2d)
    expected = [exact_sum(w, row) for row in np.array(y2d)]
    assert [bits(v) for v in sums.values()] == [bits(v) for v in expected]


def test_strided_w_is_read_in_order():
    w, y = wide(8, 2000, -40, 40)
    doubled = np.repeat(w, 2)[::2]
    sums = ExactSums(1)
    sums.add(doubled, y.reshape(1, -1))
    assert bits(float(sums.values()[0])) == bits(exact_sum(w, y))


def test_rows_and_first_row():
    w, y = wide(9, 500, -20, 20)
    rows = np.stack([y, y[::-1].copy(), -y])
    sums = ExactSums(5)
    sums.add(w, rows[:2], first_row=3)
    sums.add(w, rows[2:], first_row=0)
    values = sums.values()
    assert values.dtype == np.float64 and values.shape == (5,)
    expected = [exact_sum(w, rows[2]), 0.0, 0.0, exact_sum(w, rows[0]), exact_sum(w, rows[1])]
    assert [bits(v) for v in values] == [bits(v) for v in expected]


def parts_of(w, y, bounds):
    """One ExactSums per slice [bounds[i], bounds[i+1]), two rows: y and -y."""
    parts = []
    for lo, hi in zip(bounds, bounds[1:]):
        s = ExactSums(2)
        s.add(w[lo:hi], np.stack([y[lo:hi], -y[lo:hi]]))
        parts.append(s)
    return parts


def merged(parts, order):
    total = ExactSums(2)
    for i in order:
        total.merge(parts[i])
    return total


def test_merge_in_any_grouping_equals_the_one_shot_sum():
    w, y = cancelling(11, 3000, 200, 7)
    whole = ExactSums(2)
    whole.add(w, np.stack([y, -y]))
    expected = [bits(v) for v in whole.values()]
    assert expected[0] == bits(exact_sum(w, y))

    bounds = [0, 1, 700, 701, 2500, 2500, 4000, w.size]
    parts = parts_of(w, y, bounds)
    assert [bits(v) for v in merged(parts, range(len(parts))).values()] == expected
    assert [bits(v) for v in merged(parts, reversed(range(len(parts)))).values()] == expected
    # A tree: pairs first, then pairs of pairs.
    level = parts_of(w, y, bounds)
    while len(level) > 1:
        nxt = []
        for i in range(0, len(level) - 1, 2):
            level[i].merge(level[i + 1])
            nxt.append(level[i])
        if len(level) % 2:
            nxt.append(level[-1])
        level = nxt
    assert [bits(v) for v in level[0].values()] == expected


@pytest.mark.parametrize(
    "first, second, expected",
    [
        ((1.0, math.nan), (1.0, 1.0), math.nan),
        ((math.inf, 1.0), (1.0, -math.inf), math.nan),
        ((math.inf, 1.0), (MAX, -MAX), math.inf),
        ((-math.inf, 1.0), (0.0, 0.0), -math.inf),
        ((MAX, 1.0), (MAX, 1.0), math.inf),
    ],
)
def test_merge_keeps_ieee_rules(first, second, expected):
    a, b = ExactSums(1), ExactSums(1)
    a.add(np.array([first[0]]), np.array([[first[1]]]))
    b.add(np.array([second[0]]), np.array([[second[1]]]))
    a.merge(b)
    assert bits(float(a.values()[0])) == bits(expected)


def test_pickle_round_trip_keeps_the_exact_state():
    w, y = cancelling(12, 500, 300, 4)
    sums = ExactSums(3)
    sums.add(w, np.stack([y, -y, y]))
    sums.add(np.array([math.nan]), np.array([[1.0]]), first_row=2)
    copy = pickle.loads(pickle.dumps(sums))
    assert copy.rows == 3
    assert [bits(v) for v in copy.values()] == [bits(v) for v in sums.values()]
    # The copy goes on exactly: what the rounded values lost is still there.
    for s in (sums, copy):
        s.add(w[:500], np.stack([-y[:500], y[:500], y[:500]]))
    assert [bits(v) for v in copy.values()] == [bits(v) for v in sums.values()]
    expected = exact_sum(np.concatenate([w, w[:500]]), np.concatenate([y, -y[:500]]))
    assert bits(float(copy.values()[0])) == bits(expected)


def test_pickled_states_of_equal_sums_are_equal():
    # Two groupings of the same terms store the same bytes.
    w, y = cancelling(13, 200, 100, 3)
    a, b = ExactSums(1), ExactSums(1)
    a.add(w, y.reshape(1, -1))
    b.add(w[::-1].copy(), y[::-1].reshape(1, -1))
    assert pickle.dumps(a) == pickle.dumps(b)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda s: s.add(np.zeros((2, 2)), np.zeros((1, 2))), ValueError),
        (lambda s: s.add(np.zeros(3), np.zeros(3)), ValueError),
        (lambda s: s.add(np.zeros(3), np.zeros((1, 3), dtype=np.float32)), ValueError),
        (lambda s: s.add(np.zeros(3), np.zeros((1, 4))), ValueError),
        (lambda s: s.add(np.zeros(3), np.zeros((3, 3))), ValueError),
        (lambda s: s.add(np.zeros(3), np.zeros((1, 3)), first_row=2), ValueError),
        (lambda s: s.add(np.zeros(3), np.zeros((1, 3)), first_row=-1), TypeError),
        (lambda s: s.add(["a"], np.zeros((1, 1))), TypeError),
        (lambda s: s.merge(ExactSums(3)), ValueError),
    ],
)
def test_bad_arguments_raise_and_change_nothing(call, error):
    sums = ExactSums(2)
    sums.add(np.array([1.5]), np.array([[2.0], [3.0]]))
    with pytest.raises(error):
        call(sums)
    assert list(sums.values()) == [3.0, 4.5]


def test_an_empty_set_of_sums_pickles():
    assert pickle.loads(pickle.dumps(ExactSums(0))).rows == 0


@pytest.mark.parametrize(
    "state",
    [
        b"\x00" * 7,
        b"\x00" * (137 * 8 - 1),
        (1 << 32).to_bytes(8, "little") + b"\x00" * (136 * 8),
        (-1).to_bytes(8, "little", signed=True) + b"\x00" * (136 * 8),
        b"\x00" * (135 * 8) + (1 << 62).to_bytes(8, "little") + b"\x00" * 8,
    ],
    ids=["short", "not whole rows", "limb too large", "negative limb", "top limb beyond any sum"],
)
def test_unpickling_rejects_what_no_sum_stores(state):
    sums = ExactSums.__new__(ExactSums)
    with pytest.raises(ValueError):
        sums.__setstate__(state)


# An ExactSums whose state was never set: made by __new__ alone, or by a pickle
# that creates the object (NEWOBJ) and never sets its state (no BUILD).  Every
# use must be refused; each call runs in this child, so that a crash is one
# failed test and not the end of the session.
_UNINITIALISED_CHILD = r"""
import json, pickle, sys
import numpy as np
from kavrel._native import ExactSums
import kavrel.dask

made = {
    "__new__": lambda: ExactSums.__new__(ExactSums),
    # PROTO 2, GLOBAL ExactSums, EMPTY_TUPLE, NEWOBJ, STOP
    "pickle without state": lambda: pickle.loads(b"\x80\x02ckavrel._native\nExactSums\n)\x81."),
}[sys.argv[1]]
calls = {
    "rows": lambda s: s.rows,
    "add": lambda s: s.add(np.ones(3), np.ones((1, 3))),
    "values": lambda s: s.values(),
    "merge into it": lambda s: s.merge(ExactSums(1)),
    "merge from it": lambda s: ExactSums(1).merge(s),
    "merge with itself": lambda s: s.merge(s),
    "pickle": lambda s: pickle.dumps(s),
    "kavrel.dask's merge": lambda s: kavrel.dask._merge((s, ((), False)), (ExactSums(1), ((), False))),
}
outcomes = {}
for name, call in calls.items():
    sums = made()
    assert type(sums) is ExactSums
    try:
        call(sums)
        outcomes[name] = "returned"
    except TypeError as e:
        outcomes[name] = str(e)
print(json.dumps(outcomes))
"""


@pytest.mark.parametrize("route", ["__new__", "pickle without state"])
def test_an_exact_sums_without_state_is_refused_not_a_crash(route):
    done = subprocess.run([sys.executable, "-c", _UNINITIALISED_CHILD, route], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    outcomes = json.loads(done.stdout)
    assert len(outcomes) == 8
    for name, outcome in outcomes.items():
        assert outcome == "this ExactSums was never initialised: make one with ExactSums(rows)", name


def test_unpickling_still_sets_the_state_of_an_object_made_by_new():
    sums = ExactSums(2)
    sums.add(np.array([3.0]), np.array([[0.5], [-1.0]]))
    copy = ExactSums.__new__(ExactSums)
    copy.__setstate__(sums.__getstate__())
    assert list(copy.values()) == [1.5, -3.0]


# Merging a sum into itself doubles it.  Past 2^2175 in magnitude (the top limb
# of the accumulator leaves its range) a sum overflows, as a floating-point sum
# does, to the infinity of its sign, and stays there.  Below, it stays exact.
def doubled(sums, times):
    for _ in range(times):
        sums.merge(sums)
    return sums


def plus_and_minus(product=MAX):
    """Two rows: product * product, and its negation."""
    sums = ExactSums(2)
    sums.add(np.array([product]), np.array([[product], [-product]]))
    return sums


@pytest.mark.parametrize("product, merges", [(MAX, 300), (1.0, 2175)],
                         ids=["largest products, far past the limit", "one, to exactly 2^2175"])
def test_a_sum_beyond_the_range_of_the_accumulator_is_infinite_with_its_sign(product, merges):
    sums = doubled(plus_and_minus(product), merges)
    assert list(sums.values()) == [math.inf, -math.inf]
    # The overflowed sums pickle, and go on as infinities.
    copy = pickle.loads(pickle.dumps(doubled(sums, 5)))
    assert list(copy.values()) == [math.inf, -math.inf]
    copy.add(np.array([1.0]), np.array([[-1.0], [1.0]]))
    assert list(copy.values()) == [math.inf, -math.inf]


@pytest.mark.parametrize("times, expected", [(126, 0.0), (128, math.nan)],
                         ids=["within the range: exact", "past it: infinity minus infinity"])
def test_opposite_sums_near_the_limit_of_the_accumulator(times, expected):
    # Row 0 plus row 1 of the same sums: exactly zero while they fit, and
    # +inf + -inf once each has overflowed.
    sums = doubled(plus_and_minus(), times)
    state = sums.__getstate__()
    row = len(state) // 2
    plus, minus = ExactSums.__new__(ExactSums), ExactSums.__new__(ExactSums)
    plus.__setstate__(state[:row])
    minus.__setstate__(state[row:])
    plus.merge(minus)
    assert bits(float(plus.values()[0])) == bits(expected)


_THREADS_CHILD = r"""
import json, sys
import numpy as np
from kavrel._native import ExactSums
rng = np.random.default_rng(2024)
out = []
for count in (70000, 300001):
    w = rng.uniform(1.0, 2.0, count) * np.exp2(rng.integers(-300, 300, count).astype(float))
    y = rng.uniform(-2.0, 2.0, count) * np.exp2(rng.integers(-300, 300, count).astype(float))
    y[::1000] = -y[::1000] * 1e290
    s = ExactSums(2)
    s.add(w, np.stack([y, -y]))
    out += [v.hex() for v in map(float, s.values())]
print(json.dumps(out))
"""


def test_thread_count_does_not_change_a_bit():
    results = []
    for threads in (1, 2, 3):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        done = subprocess.run([sys.executable, "-c", _THREADS_CHILD], env=env, capture_output=True,
                              text=True, check=True)
        results.append(json.loads(done.stdout))
    assert results[0] == results[1] == results[2]
