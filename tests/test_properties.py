"""Property-based tests: any Python object, any integer, as any argument.

Every call must either return a result with the invariants of a Gauss-Legendre
rule or raise the error its argument rules name: TypeError for what the binding
cannot convert, ValueError for what is outside the domain, MemoryError for what
cannot be held.  What the binding makes of an argument is modelled here from
pybind11's rules: Python floats are refused; ints are taken as they are; other
numbers (anything with __index__, __int__ or __float__, and complex) go through
int() and are refused if that raises; nothing else is a number.

The default run tries a few hundred argument combinations per test and takes a
few seconds.  A longer campaign:
    KAVREL_FUZZ_EXAMPLES=100000 python -m pytest tests/test_properties.py --hypothesis-show-statistics
"""

import math
import os
import struct
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, event, given, settings
from hypothesis import strategies as st

from _kavrel import GLPair, QuadPair, roots_legendre, roots_legendre_brute

PI = 3.141592653589793
HALF_PI = 1.5707963267948966
U64 = 2**64 - 1
LARGEST_RULE = 2**60 - 1  # longest vector of doubles
FAST_RULES = 10**5  # largest order computed here
NEWTON_RULES = 300  # O(n^2): largest order computed here

# No deadlines: the machine may be busy, and speed is measured by the benchmarks.
settings.register_profile("ci", max_examples=300, deadline=None, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("fuzz", max_examples=int(os.environ.get("KAVREL_FUZZ_EXAMPLES") or 1),
                          deadline=None, print_blob=True,
                          suppress_health_check=[HealthCheck.filter_too_much, HealthCheck.too_slow])
PROFILE = settings.get_profile("fuzz" if os.environ.get("KAVREL_FUZZ_EXAMPLES") else "ci")


def machine_bytes():
    """RAM plus swap, as the core sees it: larger rules are refused with MemoryError."""
    with open("/proc/meminfo") as meminfo:
        fields = {line.split(":")[0]: int(line.split()[1]) * 1024 for line in meminfo}
    return fields["MemTotal"] + fields["SwapTotal"]


MACHINE = machine_bytes() if os.path.exists("/proc/meminfo") else None


# ---------------------------------------------------------------------------
# Arguments.

class Index:
    """An integer by __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class IntOnly:
    """A number by __int__ alone: no __index__, no __float__."""

    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value

    def __repr__(self):
        return f"IntOnly({self.value!r})"


class BrokenIndex:
    """Claims to be an integer and raises when asked for its value."""

    def __index__(self):
        raise RuntimeError("no value")

    def __repr__(self):
        return "BrokenIndex()"


EDGES = [0, 1, 2, 3, 50, 99, 100, 101, 102, 1000, FAST_RULES, 2**31, 2**32, 2**50, 2**53,
         2**60, 2**63, 2**64, 2**100]
edge_integers = st.sampled_from(EDGES).flatmap(
    lambda e: st.sampled_from([e - 2, e - 1, e, e + 1, -e, -e - 1]))
integers = st.one_of(
    edge_integers,
    st.integers(-5, 400),
    st.integers(),
    st.integers(-2**70, 2**70),
    st.integers(min_value=-2**3000, max_value=2**3000),
)

INT_DTYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]


def numpy_integer(value, dtype):
    info = np.iinfo(dtype)
    return dtype(value) if info.min <= value <= info.max else dtype(value % (int(info.max) + 1))


anything = st.one_of(
    integers,
    integers.map(Index),
    integers.map(IntOnly),
    st.builds(numpy_integer, integers, st.sampled_from(INT_DTYPES)),
    integers.map(lambda v: np.array(v) if -2**63 <= v < 2**64 else v),  # 0-d arrays
    st.booleans(),
    st.booleans().map(np.bool_),
    st.floats(),
    st.floats().map(np.float64),
    st.floats(width=32).map(np.float32),
    st.floats(width=16).map(np.float16),
    st.floats(allow_nan=False, allow_infinity=False).map(np.array),
    st.fractions(),
    st.decimals(min_value=-10**40, max_value=10**40, places=3),
    st.sampled_from([Decimal("NaN"), Decimal("sNaN"), Decimal("Infinity"), Decimal("-Infinity")]),
    st.complex_numbers(),
    st.text(max_size=4),
    st.binary(max_size=4),
    st.none(),
    st.lists(st.integers(0, 5), max_size=2),
    st.tuples(st.integers(0, 5)),
    st.dictionaries(st.integers(0, 3), st.integers(0, 3), max_size=1),
    st.builds(object),
    st.builds(BrokenIndex),
    st.sampled_from([math.inf, -math.inf, math.nan, -0.0, 5.0, 2.0**64, Fraction(9, 2)]),
)


# ---------------------------------------------------------------------------
# What the binding makes of an argument: an int, or None when it refuses it.

def is_number(obj):
    kind = type(obj)
    return isinstance(obj, complex) or any(
        hasattr(kind, slot) for slot in ("__index__", "__int__", "__float__"))


def as_integer(obj, low, high):
    if isinstance(obj, float):
        return None
    if isinstance(obj, int):
        value = int(obj)
    elif is_number(obj):
        try:
            value = int(obj)
        except Exception:
            return None
    else:
        return None
    return value if low <= value <= high else None


def as_double(obj):
    if isinstance(obj, (str, bytes, bytearray)) or not is_number(obj):
        return None
    try:
        return float(obj)
    except Exception:
        return None


def outcome(call, *args):
    """The value, or the type of the exception, of call(*args); the kind of outcome
    is counted in Hypothesis's statistics (--hypothesis-show-statistics)."""
    try:
        result = call(*args)
    except Exception as error:
        event(f"raised {type(error).__name__}")
        return type(error)
    event("returned")
    return result


def same_double(a, b):
    return struct.pack("<d", a) == struct.pack("<d", b)


# ---------------------------------------------------------------------------
# GLPair(n, k)

def check_node(n, k, pair):
    """The invariants of node k of the n-point rule."""
    assert type(pair) is QuadPair
    theta, weight = pair.theta, pair.weight
    # Inside (0, pi).  PI is the double just below pi; from n near 2^53.3 on, the
    # last nodes' reflections PI - theta_1, ... round to PI itself.
    assert 0.0 < theta <= PI, (n, k, theta)
    assert 0.0 < weight < 2.0 or (n == 1 and weight == 2.0), (n, k, weight)
    assert math.isfinite(weight)
    assert same_double(pair.x(), math.cos(theta))
    if k - 1 != n - k:  # the centre of an odd order is its own mirror only when stored
        mirror = GLPair(n, n + 1 - k)
        low, high = (pair, mirror) if k - 1 < n - k else (mirror, pair)
        assert same_double(high.theta, PI - low.theta), (n, k)
        assert same_double(high.weight, low.weight), (n, k)
    if k < n:
        step = GLPair(n, k + 1).theta - theta
        if n < 2**50:
            assert step > 0, (n, k, step)
        else:
            # Neighbours near the middle lie only a few ulps of pi/2 apart, closer than
            # the formula's error of 3 ulps each side: a step back of 4 ulps at most.
            assert step >= -4 * math.ulp(HALF_PI), (n, k, step)


@st.composite
def nodes(draw):
    n = draw(st.one_of(st.integers(1, 120), st.integers(1, 10**7), st.integers(1, U64),
                       st.sampled_from([100, 101, 2**32 - 1, 2**50 - 1, 2**50, 2**53 + 1, 2**63,
                                        U64 - 1, U64])))
    centre = (n + 1) // 2
    k = draw(st.one_of(st.integers(1, n),
                       st.sampled_from([1, 2, 20, 21, 22, centre - 1, centre, centre + 1, n - 1, n])
                       .filter(lambda k: 1 <= k <= n)))
    return n, k


@PROFILE
@given(nodes())
def test_every_node_has_the_invariants(node):
    n, k = node
    check_node(n, k, GLPair(n, k))


@PROFILE
@given(st.lists(anything, min_size=2, max_size=2) | st.lists(anything, max_size=3))
def test_glpair_any_arguments(args):
    result = outcome(GLPair, *args)
    if len(args) != 2:
        assert result is TypeError
        return
    n, k = (as_integer(a, 0, U64) for a in args)
    if n is None or k is None:
        assert result is TypeError, (args, result)
    elif n == 0 or k == 0 or k > n:
        assert result is ValueError, (args, result)
    else:
        check_node(n, k, result)


# ---------------------------------------------------------------------------
# roots_legendre(n)

def check_rule(n, x, w, positions):
    assert type(x) is np.ndarray and type(w) is np.ndarray
    assert x.shape == w.shape == (n,) and x.dtype == w.dtype == np.float64
    if n == 0:
        return
    assert -1.0 < x[0] and x[-1] < 1.0
    assert np.all(np.diff(x) > 0)
    assert np.all(w > 0)
    assert w.tobytes() == w[::-1].tobytes()
    assert abs(math.fsum(w) - 2.0) < 1e-12
    for i in positions:  # position i is node n - i, to the bit
        i %= n
        pair = GLPair(n, n - i)
        assert same_double(x[i], pair.x()) and same_double(w[i], pair.weight), (n, i)


def rule_outcome(value):
    """The expected outcome for a converted order, or None for orders not run here:
    rules too large to compute quickly yet small enough to be allocated."""
    if value is None:
        return TypeError
    if value > LARGEST_RULE:
        return ValueError
    if value <= FAST_RULES:
        return "rule"
    if MACHINE is not None and value > 2 * (MACHINE // 16 + 1):
        return MemoryError  # refused before anything is allocated
    return None


@PROFILE
@given(st.one_of(anything, st.integers(0, FAST_RULES), st.integers(0, 2000)),
       st.lists(st.integers(0, 2**32), max_size=4))
def test_roots_legendre_any_argument(arg, positions):
    n = as_integer(arg, 0, U64)
    expected = rule_outcome(n)
    assume(expected is not None)
    result = outcome(roots_legendre, arg)
    if expected == "rule":
        assert type(result) is tuple and len(result) == 2, (arg, result)
        check_rule(n, *result, positions)
    else:
        assert result is expected, (arg, result)


# ---------------------------------------------------------------------------
# roots_legendre_brute(n)

@PROFILE
@given(st.one_of(anything, st.integers(-10, NEWTON_RULES)))
def test_roots_legendre_brute_any_argument(arg):
    n = as_integer(arg, -2**31, 2**31 - 1)
    assume(n is None or n <= NEWTON_RULES)
    result = outcome(roots_legendre_brute, arg)
    if n is None:
        assert result is TypeError, (arg, result)
    elif n < 0:
        assert result is ValueError, (arg, result)
    else:
        assert type(result) is tuple and len(result) == 2, (arg, result)
        x, w = result
        assert x.shape == w.shape == (n,) and x.dtype == w.dtype == np.float64
        if n:
            assert -1.0 < x[0] and x[-1] < 1.0
            assert np.all(np.diff(x) > 0) and np.all(w > 0)
            assert w.tobytes() == w[::-1].tobytes()
            fast_x, fast_w = roots_legendre(n)
            assert np.max(np.abs(x - fast_x)) < 1e-14
            assert np.max(np.abs(w - fast_w) / fast_w) < 1e-10


# ---------------------------------------------------------------------------
# QuadPair(theta, weight)

@PROFILE
@given(st.lists(anything, min_size=2, max_size=2) | st.lists(anything, max_size=3))
def test_quad_pair_any_arguments(args):
    result = outcome(QuadPair, *args)
    if len(args) == 0:
        assert (result.theta, result.weight) == (0.0, 0.0)
        return
    values = [as_double(a) for a in args]
    if len(args) != 2 or None in values:
        assert result is TypeError, (args, result)
        return
    theta, weight = values
    assert type(result) is QuadPair
    assert same_double(result.theta, theta) and same_double(result.weight, weight)
    try:
        x = math.cos(theta)
    except ValueError:  # infinite angle
        x = math.nan
    assert same_double(result.x(), x) or (math.isnan(x) and math.isnan(result.x()))
