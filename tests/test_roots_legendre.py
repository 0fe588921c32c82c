import gc
import math
import os
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import _kavrel
from _kavrel import GLPair, roots_legendre

# Centre abscissa of the tabulated odd orders: cos of the double nearest pi/2.
COS_HALF_PI = 6.123233995736766e-17


def glpair_arrays(n, positions):
    """x and w at the given positions, built node by node from GLPair."""
    pairs = [GLPair(n, n - i) for i in positions]
    return (np.array([p.x() for p in pairs], dtype=np.float64),
            np.array([p.weight for p in pairs], dtype=np.float64))


def assert_same_bits(actual, expected):
    assert actual.dtype == expected.dtype and actual.shape == expected.shape
    if actual.tobytes() != expected.tobytes():
        where = np.flatnonzero(actual.view(np.uint64) != expected.view(np.uint64))
        pytest.fail(f"{where.size} positions differ, first {where[:5].tolist()}: "
                    f"{actual[where[:5]].tolist()} != {expected[where[:5]].tolist()}")


def legendre_derivative_at_zero(n):
    """P_n'(0) exactly, for odd n: n * P_(n-1)(0)."""
    m = (n - 1) // 2
    return n * Fraction((-1) ** m * math.comb(2 * m, m), 4 ** m)


def test_module_registration_order():
    assert [k for k in vars(_kavrel) if not k.startswith("__")] == [
        "QuadPair", "GLPair", "roots_legendre", "roots_legendre_brute"]


# ---------------------------------------------------------------------------
# Bit identity with GLPair: position i holds node n - i.

def test_every_order_up_to_300_is_glpair_bit_for_bit():
    mismatched = []
    for n in range(301):
        x, w = roots_legendre(n)
        ex, ew = glpair_arrays(n, range(n))
        if x.tobytes() != ex.tobytes() or w.tobytes() != ew.tobytes():
            mismatched.append(n)
    assert mismatched == []


@pytest.mark.parametrize("n", [1001, 1024, 4097, 65_536, 100_003])
def test_large_order_is_glpair_bit_for_bit(n):
    x, w = roots_legendre(n)
    ex, ew = glpair_arrays(n, range(n))
    assert_same_bits(x, ex)
    assert_same_bits(w, ew)


@pytest.mark.parametrize("n", [999_999, 1_000_000])
def test_order_near_a_million_is_glpair_at_sampled_positions(n):
    rng = np.random.default_rng(20240611 + n)
    middle = n // 2
    positions = sorted(
        set(range(50)) | set(range(n - 50, n)) | set(range(middle - 3, middle + 4))
        # where a two- or three-thread run splits the mirror pairs between threads
        | {p + d for p in (n // 4, n // 6, n // 3, n - n // 4, n - n // 6, n - n // 3)
           for d in range(-20, 21)}
        | set(rng.integers(0, n, 300).tolist()))
    x, w = roots_legendre(n)
    ex, ew = glpair_arrays(n, positions)
    assert_same_bits(x[positions], ex)
    assert_same_bits(w[positions], ew)


# ---------------------------------------------------------------------------
# Values and structure.

def test_one_point_rule():
    x, w = roots_legendre(1)
    assert x.tolist() == [COS_HALF_PI]
    assert w.tolist() == [2.0]


def test_centre_node_of_tabulated_odd_orders():
    # two values written out, as a check on the helper
    assert float(legendre_derivative_at_zero(3)) == -1.5
    assert float(legendre_derivative_at_zero(5)) == 1.875
    wrong = []
    for n in range(1, 101, 2):
        x, w = roots_legendre(n)
        derivative = float(legendre_derivative_at_zero(n))  # rounded once to double
        if x[n // 2] != COS_HALF_PI or w[n // 2] != 2.0 / (derivative * derivative):
            wrong.append((n, x[n // 2], w[n // 2]))
    assert wrong == []


@pytest.mark.parametrize("n", [101, 103, 1001, 4097, 999_999])
def test_centre_abscissa_of_large_odd_orders_is_tiny(n):
    x, w = roots_legendre(n)
    assert abs(x[n // 2]) < 1e-15
    assert x[n // 2 - 1] < x[n // 2] < x[n // 2 + 1]
    assert 0 < w[n // 2] < 2


def check_structure(n, x, w):
    """Problems with one rule, as a list of strings (empty when all is well)."""
    problems = []
    if x.shape != (n,) or w.shape != (n,) or x.dtype != np.float64 or w.dtype != np.float64:
        problems.append("shape or dtype")
    elif n:
        if not np.all(np.diff(x) > 0):
            problems.append("abscissae not strictly ascending")
        if not (-1 < x[0] and x[-1] < 1):
            problems.append("abscissa outside (-1, 1)")
        if not np.all(w > 0):
            problems.append("weight not positive")
        if w.tobytes() != w[::-1].tobytes():
            problems.append("weights not mirror images bit for bit")
        if abs(math.fsum(w) - 2.0) > 1e-12:
            problems.append(f"weights sum to {math.fsum(w)!r}")
    return problems


def test_structure_of_every_order_up_to_600():
    bad = {}
    for n in range(1, 601):
        problems = check_structure(n, *roots_legendre(n))
        if problems:
            bad[n] = problems
    assert bad == {}


@pytest.mark.parametrize("n", [4096, 4097, 524_288, 1_000_000, 1_000_001])
def test_structure_of_large_orders(n):
    assert check_structure(n, *roots_legendre(n)) == []


def test_lower_abscissa_is_not_forced_to_mirror_the_upper():
    # The upper half is cos(pi - theta) of the rounded angle, not -x: for three
    # points the two differ by one unit in the last place.
    x, _ = roots_legendre(3)
    assert x[2] == np.nextafter(-x[0], 1.0)


# ---------------------------------------------------------------------------
# Arguments and errors.

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "arg, n",
    [(True, 1), (False, 0), (Index(7), 7), (np.int64(5), 5), (np.uint8(9), 9),
     # numbers other than floats go through int() first, which truncates
     (Fraction(9, 2), 4), (Decimal("4.5"), 4)],
    ids=["true", "false", "index-object", "numpy-int64", "numpy-uint8", "fraction", "decimal"])
def test_integer_like_orders(arg, n):
    x, w = roots_legendre(arg)
    ex, ew = roots_legendre(n)
    assert_same_bits(x, ex)
    assert_same_bits(w, ew)


@pytest.mark.parametrize(
    "arg",
    [5.0, 2.0, 2.5, -1, -(2**63), 2**64, 2**80, "3", None, np.float64(3.0), 3 + 0j,
     Index(-1), [3]],
    ids=["float-5", "float-2", "float-2.5", "minus-one", "minus-2**63", "2**64", "2**80",
         "string", "none", "numpy-float", "complex", "negative-index", "list"])
def test_non_orders_are_type_errors(arg):
    with pytest.raises(TypeError, match=re.escape("roots_legendre(): incompatible function arguments")):
        roots_legendre(arg)


@pytest.mark.parametrize(
    "n, error, message",
    [(2**60, ValueError, "cannot create std::vector larger than max_size()"),
     (2**64 - 1, ValueError, "cannot create std::vector larger than max_size()"),
     (2**60 - 1, MemoryError, None)],
    ids=["2**60", "2**64-1", "2**60-1"])
def test_orders_too_large_to_hold(n, error, message):
    with pytest.raises(error) as info:
        roots_legendre(n)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    # nothing was left half done: later calls still work
    x, w = roots_legendre(5)
    ex, ew = glpair_arrays(5, range(5))
    assert_same_bits(x, ex)
    assert_same_bits(w, ew)


def test_order_zero():
    x, w = roots_legendre(0)
    for a in (x, w):
        assert a.shape == (0,) and a.dtype == np.float64 and a.base is None


# ---------------------------------------------------------------------------
# Ownership: two views over buffers held by one capsule.

@pytest.mark.parametrize("n", [1, 100, 1001, 600_001])
def test_arrays_are_views_owned_by_one_capsule(n):
    result = roots_legendre(n)
    assert type(result) is tuple and len(result) == 2
    x, w = result
    assert type(x) is np.ndarray and type(w) is np.ndarray
    assert type(x.base).__name__ == "PyCapsule"
    assert x.base is w.base
    for a in (x, w):
        assert a.dtype == np.dtype("=f8")
        assert a.ndim == 1 and a.strides == (8,)
        assert a.flags.c_contiguous and a.flags.writeable and not a.flags.owndata
    assert not np.shares_memory(x, w)


def test_arrays_can_be_written_independently():
    x, w = roots_legendre(9)
    w_before = w.copy()
    x[:] = 0.5
    assert x.tolist() == [0.5] * 9
    assert_same_bits(w, w_before)
    w[3] = -1.0
    assert w[3] == -1.0 and x[3] == 0.5


@pytest.mark.parametrize("keep", ["x", "w"])
def test_data_outlives_the_tuple_and_the_other_array(keep):
    n = 3001
    result = roots_legendre(n)
    kept = result[0] if keep == "x" else result[1]
    expected = kept.copy()
    del result
    gc.collect()
    # Churn the allocator so that freed memory would be handed out again.
    churn = [roots_legendre(n) for _ in range(4)]
    churn += [np.full(n, np.nan) for _ in range(4)]
    assert_same_bits(kept, expected)
    assert type(kept.base).__name__ == "PyCapsule"


@pytest.mark.parametrize("n", [3, 100, 101, 1001, 4096, 600_001])
def test_writes_do_not_leak_into_later_calls(n):
    # The buffers are not zero-filled before the rule is written, so a freed and
    # poisoned buffer that comes back shows any element the rule leaves alone.
    reference = [a.copy() for a in roots_legendre(n)]
    for _ in range(3):
        x, w = roots_legendre(n)
        assert_same_bits(x, reference[0])
        assert_same_bits(w, reference[1])
        x[:] = np.nan
        w[:] = np.nan
        # a call while the poisoned arrays are alive gets fresh buffers
        x2, w2 = roots_legendre(n)
        assert_same_bits(x2, reference[0])
        assert_same_bits(w2, reference[1])
        del x, w, x2, w2
        gc.collect()
    assert not np.isnan(reference[0]).any() and not np.isnan(reference[1]).any()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_buffers_are_released_with_the_arrays():
    n = 1_000_000  # 16 MB per rule
    for _ in range(3):
        roots_legendre(n)
    gc.collect()
    before = resident_bytes()
    for _ in range(30):
        x, w = roots_legendre(n)
        del x, w
    gc.collect()
    assert resident_bytes() - before < 100 * 2**20


def machine_memory_bytes():
    with open("/proc/meminfo") as meminfo:
        fields = {line.split(":")[0]: int(line.split()[1]) * 1024 for line in meminfo}
    return fields["MemTotal"] + fields["SwapTotal"]


@pytest.mark.skipif(not os.path.exists("/proc/meminfo"), reason="needs /proc")
def test_rule_larger_than_the_machine_is_refused_not_killed():
    # Each buffer alone may be granted by the kernel; both together cannot be
    # backed, and writing them would get the process killed.
    n = machine_memory_bytes() // 16 + 1
    with pytest.raises(MemoryError):
        roots_legendre(n)
    x, w = roots_legendre(3)  # and the process carries on
    assert_same_bits(w, glpair_arrays(3, range(3))[1])
