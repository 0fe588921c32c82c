"""Rules in parts: slices and chunks with the bits of the whole rule, and
integration that streams through a rule and sums exactly."""

import math
import random
import sys
from fractions import Fraction

import numpy as np
import pytest

import _kavrel
import kavrel
from kavrel import rule_chunks, rule_slice


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def slices():
    cases = []
    for n in [1, 2, 3, 4, 5, 99, 100, 101, 102, 1001, 1002]:
        half = n // 2
        cases += [(n, 0, n), (n, 0, 0), (n, n, n), (n, 0, 1), (n, n - 1, n),
                  (n, half, half + 1),  # the centre of an odd order, the first positive node of an even one
                  (n, max(half - 2, 0), min(half + 3, n)),  # across the middle
                  (n, 0, half), (n, half, n), (n, n // 4, n // 2)]
    rng = random.Random(7)
    for _ in range(12):
        n = rng.randrange(101, 10**7)
        start = rng.randrange(n)
        cases.append((n, start, min(n, start + rng.randrange(1, 5000))))
    return sorted(set(cases))


@pytest.mark.parametrize("n, start, stop", slices())
@pytest.mark.parametrize("a, b", [(-1.0, 1.0), (0.0, 3.0), (2.0, -1.5)])
def test_slices_have_the_bits_of_the_whole_rule(n, start, stop, a, b):
    if n > 10**5 and (a, b) != (-1.0, 1.0):
        pytest.skip("one interval is enough for the large orders")
    x, w = rule_slice(n, start, stop, a, b)
    ex, ew = kavrel.gauss_legendre(n, a, b)
    assert x.shape == w.shape == (stop - start,) and x.dtype == w.dtype == np.float64
    assert np.array_equal(bits(x), bits(ex[start:stop]))
    assert np.array_equal(bits(w), bits(ew[start:stop]))


def node_from_glpair(n, i):
    """Position i of the package's rule from single nodes: the positive half is
    cos(theta) of GLPair(n, n - i), the negative half minus its mirror, the centre +0.0."""
    if 2 * i + 1 == n:
        return 0.0, _kavrel.GLPair(n, n - i).weight
    if 2 * i + 1 < n:
        mirror = _kavrel.GLPair(n, i + 1)
        return -mirror.x(), mirror.weight
    p = _kavrel.GLPair(n, n - i)
    return p.x(), p.weight


@pytest.mark.parametrize("n, start, stop", [
    (2**40 + 1, 0, 50),
    (2**40 + 1, 2**39 - 30, 2**39 + 31),
    (2**40 + 1, 2**40 - 20, 2**40 + 1),
    (10**12, 3 * 10**11, 3 * 10**11 + 100),
    (2**63 + 1, 2**62 - 40, 2**62 + 41),  # lower-half indices near 2^62: beyond exact k - 1/4
    (2**64 - 1, 2**63 - 33, 2**63 + 32),
    (2**64 - 2, 2**63 - 100, 2**63 - 1),
])
def test_slices_deep_in_huge_orders_are_glpair_nodes(n, start, stop):
    x, w = rule_slice(n, start, stop)
    for i in range(start, stop):
        ex, ew = node_from_glpair(n, i)
        assert bits(x[i - start]) == bits(ex) and w[i - start] == ew, i


def test_a_slice_costs_its_own_length_only():
    # A billion-billion-node rule: any small part of it at once.
    x, w = rule_slice(10**18, 10**17, 10**17 + 3)
    assert x.shape == (3,) and np.all(np.diff(x) >= 0) and np.all(w > 0)  # closer than the doubles


BAD_SLICES = [
    ((10, 5, 3), ValueError, "start=5, stop=3, n=10"),
    ((10, 0, 11), ValueError, "start=0, stop=11, n=10"),
    ((10, -1, 3), ValueError, "start=-1, stop=3, n=10"),
    ((10, 11, 11), ValueError, "0 <= start <= stop <= n"),
    ((10, 1.0, 3), TypeError, "start must be an integer, not float"),
    ((10, 1, "3"), TypeError, "stop must be an integer, not str"),
    ((10, True, 3), TypeError, "start must be an integer, not bool"),
    ((2**64, 0, 1), ValueError, "too large"),
    ((-3, 0, 0), ValueError, "non-negative"),
    ((10, 0, 3, 1.0, 1.0), ValueError, "empty"),
    ((10, 0, 3, 0.0, math.inf), ValueError, "finite"),
]


@pytest.mark.parametrize("args, error, message", BAD_SLICES)
def test_bad_slices(args, error, message):
    with pytest.raises(error, match=message):
        rule_slice(*args)


def test_a_slice_too_large_for_memory_is_refused_before_allocation():
    with pytest.raises(MemoryError):
        rule_slice(2**64 - 1, 0, 2**62)


HUGE = 2 * 10**11  # rows of a free broadcast whose copy or accumulator no machine holds


def stacked_broadcast(x):
    """Rows of f's values whose strides cannot be merged into rows without a copy."""
    return np.broadcast_to(np.stack([x, -x])[:, None, :], (2, HUGE, len(x)))


@pytest.mark.parametrize("call, message", [
    (lambda: kavrel.gauss_legendre(2**59), "a rule of 576460752303423488 nodes needs 9.2 EB"),
    (lambda: rule_slice(2**64 - 1, 0, 2**58), "a slice of 288230376151711744 nodes needs 4.6 EB"),
    (lambda: kavrel.barycentric_weights(2**59), "an array of 576460752303423488 barycentric weights needs 4.6 EB"),
    (lambda: kavrel.integrate(lambda x: np.broadcast_to(x, (HUGE, len(x))), -1.0, 1.0, 3),
     "an accumulator of 200000000000 rows needs 219 TB"),
    (lambda: kavrel.integrate(lambda x: np.broadcast_to(x.astype(np.float32), (HUGE, len(x))), -1.0, 1.0, 3),
     r"a float64 copy of f's values, of shape \(200000000000, 3\), needs 4.8 TB"),
    (lambda: kavrel.integrate(stacked_broadcast, -1.0, 1.0, 3),
     r"a copy of f's values, of shape \(2, 200000000000, 3\), needs 9.6 TB"),
], ids=["rule", "slice", "barycentric weights", "accumulator", "conversion", "copy"])
def test_memory_errors_say_what_was_asked_and_what_is_available(call, message):
    with pytest.raises(MemoryError, match=f"^{message}; [0-9.]+ [kMGTPE]?B are available$"):
        call()


def test_a_free_broadcast_of_many_rows_is_summed_without_a_copy():
    def rows(x):
        return np.broadcast_to(np.cos(x), (3000, 5, len(x)))

    got = kavrel.integrate(rows, 0.0, 1.0, 20)
    assert got.shape == (3000, 5) and np.all(got == kavrel.integrate(np.cos, 0.0, 1.0, 20))


@pytest.mark.parametrize("n, chunk", [(0, 5), (1, 5), (10, 3), (101, 7), (1000, 1000), (1000, 4096), (10**5, 1 << 14)])
def test_chunks_cover_the_rule_in_order(n, chunk):
    parts = list(rule_chunks(n, 0.0, 2.0, chunk=chunk))
    assert [len(x) for x, _ in parts] == [min(chunk, n - s) for s in range(0, n, chunk)]
    ex, ew = kavrel.gauss_legendre(n, 0.0, 2.0)
    x = np.concatenate([p[0] for p in parts]) if parts else np.empty(0)
    w = np.concatenate([p[1] for p in parts]) if parts else np.empty(0)
    assert np.array_equal(bits(x), bits(ex)) and np.array_equal(bits(w), bits(ew))


def test_chunks_are_made_when_asked_for():
    chunks = rule_chunks(2**64 - 1, chunk=1000)  # would never end if made eagerly
    x, w = next(chunks)
    assert len(x) == 1000 and x[0] == -1.0  # the first node of so large a rule rounds to -1


@pytest.mark.parametrize("chunk, error, message", [
    (0, ValueError, "chunk must be a positive number of nodes, got 0"),
    (-5, ValueError, "positive"),
    (2.5, TypeError, "chunk must be an integer, not float"),
    (True, TypeError, "chunk must be an integer, not bool"),
])
def test_bad_chunk_sizes(chunk, error, message):
    with pytest.raises(error, match=message):
        rule_chunks(10, chunk=chunk)
    with pytest.raises(error, match=message):
        kavrel.integrate(np.cos, 0.0, 1.0, 10, chunk=chunk)


# --- streamed integration ----------------------------------------------------------------

INTEGRANDS = [
    ("cos", np.cos, -1.0, 1.0),
    ("runge", lambda x: 1 / (1 + 25 * x * x), -1.0, 1.0),
    ("oscillating", lambda x: np.sin(300 * x) * np.exp(x), 0.0, 3.0),
    ("vector", lambda x: np.stack([np.ones_like(x), x, np.exp(-x * x)]), 5.0, -2.0),
    ("complex", lambda x: np.exp(2j * x) / (1 + x * x), -3.0, 4.0),
]


@pytest.mark.parametrize("name, f, a, b", INTEGRANDS, ids=[i[0] for i in INTEGRANDS])
@pytest.mark.parametrize("n", [1, 2, 101, 4097, 30001])
def test_same_bits_for_any_chunk_size(name, f, a, b, n):
    whole = np.asarray(kavrel.integrate(f, a, b, n))
    for chunk in [1, 7, 4096, n]:
        if chunk == 1 and n > 5000:
            continue  # a Python call per node: enough at the smaller orders
        streamed = np.asarray(kavrel.integrate(f, a, b, n, chunk=chunk))
        assert streamed.shape == whole.shape and streamed.dtype == whole.dtype
        assert streamed.tobytes() == whole.tobytes(), chunk


def exact_sum(w, y):
    total = sum((Fraction(a) * Fraction(b) for a, b in zip(w.tolist(), y.tolist())), Fraction(0))
    return total.numerator / total.denominator


@pytest.mark.parametrize("n", [10, 101, 1000])
def test_heavy_cancellation_gives_the_exact_sum_rounded_once(n):
    # Large terms of both signs that cancel exactly, and a small remainder that
    # w @ y loses.
    def f(x):
        return np.where(x < 0, 1e200, -1e200) * np.abs(x) + np.cos(x) + 1e-10 * x

    x, w = kavrel.gauss_legendre(n, -1.0, 1.0)
    expected = exact_sum(w, f(x))
    assert kavrel.integrate(f, -1.0, 1.0, n) == expected
    assert kavrel.integrate(f, -1.0, 1.0, n, chunk=3) == expected
    assert abs(w @ f(x) - expected) > 1e-3 or n < 20  # plain summation is far off


def test_cancellation_across_chunks():
    # Each chunk's sum is huge; only exact partial sums keep the result.
    def f(x):
        return np.where(x < 0, -1e300, 1e300) * np.where(np.abs(x) > 0.5, 1.0, 0.0) + x * x

    x, w = kavrel.gauss_legendre(2000, -1.0, 1.0)
    expected = exact_sum(w, f(x))
    for chunk in (None, 1, 333):
        assert kavrel.integrate(f, -1.0, 1.0, 2000, chunk=chunk) == expected


@pytest.mark.parametrize("f, a, b, expected", [
    (lambda x: np.where(abs(x) > 0.5, np.nan, 0.0), -1.0, 1.0, "nan"),
    (lambda x: np.where(x < -0.5, np.inf, np.where(x > 0.5, -np.inf, 0.0)), -1.0, 1.0, "nan"),
    (lambda x: np.where(x < -0.5, np.inf, 1.0), -1.0, 1.0, "inf"),
    (lambda x: np.where(x > 0.5, -np.inf, 1.0), -1.0, 1.0, "-inf"),
    (lambda x: np.full_like(x, 1e308), -1.0, 1.0, "inf"),  # the exact sum is 2e308
    # Products beyond the largest double (weights near 2.5 on [-4, 4]) that cancel exactly.
    (lambda x: np.where(x < 0, 1.7e308, -1.7e308), -4.0, 4.0, "0.0"),
])
def test_non_finite_values_follow_ieee(f, a, b, expected):
    for chunk in (None, 1):
        assert repr(kavrel.integrate(f, a, b, 4, chunk=chunk)) == expected


# Complex values whose real or imaginary part holds an infinity or a NaN: each
# part of the integral is that part's own exact sum, untouched by the other.
def from_parts(re, im):
    z = np.empty(np.broadcast_shapes(np.shape(re), np.shape(im)), dtype=np.complex128)
    z.real, z.imag = re, im
    return z


COMPLEX_WITH_NON_FINITE_PARTS = {
    "infinite imaginary part": lambda x: np.where(x > 0.5, complex(1, np.inf), 1 + 0j),
    "NaN imaginary part": lambda x: np.where(x > 0.5, complex(1, np.nan), 1 + 0j),
    "infinite real part": lambda x: np.where(x < 0.0, complex(-np.inf, 2), complex(0, 2)),
    "rows of both": lambda x: np.stack([from_parts(np.cos(x), np.where(x > 0.5, np.inf, x)),
                                        from_parts(np.where(x > 0.5, np.nan, x), 3.0)]),
}


def integral_from_parts(f, a, b, n):
    """The integral of each part of f on its own, as complex(re, im)."""
    re = np.asarray(kavrel.integrate(lambda x: f(x).real, a, b, n))
    im = np.asarray(kavrel.integrate(lambda x: f(x).imag, a, b, n))
    return np.vectorize(complex)(re, im)


@pytest.mark.parametrize("f", COMPLEX_WITH_NON_FINITE_PARTS.values(), ids=COMPLEX_WITH_NON_FINITE_PARTS)
def test_complex_integrals_keep_each_part_when_the_other_is_not_finite(f):
    expected = integral_from_parts(f, -1.0, 1.0, 101)
    for chunk in (None, 7):
        got = np.asarray(kavrel.integrate(f, -1.0, 1.0, 101, chunk=chunk))
        assert got.dtype == np.complex128 and got.shape == expected.shape
        assert repr(got.tolist()) == repr(expected.tolist())


def test_a_real_part_survives_an_infinite_imaginary_part():
    assert repr(kavrel.integrate(COMPLEX_WITH_NON_FINITE_PARTS["infinite imaginary part"], -1.0, 1.0, 4)) == (
        repr(complex(kavrel.integrate(np.ones_like, -1.0, 1.0, 4), math.inf)))


def test_streaming_is_chosen_for_large_orders_and_calls_f_per_chunk():
    calls = []

    def f(x):
        calls.append(len(x))
        return np.ones_like(x)

    assert kavrel.integrate(f, 0.0, 1.0, 5 * 2**20) == 1.0
    assert len(calls) == 5 and set(calls) == {2**20}
    calls.clear()
    kavrel.integrate(f, 0.0, 1.0, 2**22)
    assert calls == [2**22]  # still whole


def test_an_integrand_that_changes_shape_between_chunks_is_an_error():
    def f(x):  # a pair of integrands where the nodes reach 0.5, one elsewhere
        return np.stack([x, x]) if np.max(np.abs(x)) > 0.5 else x

    with pytest.raises(ValueError, match="unlike before"):
        kavrel.integrate(f, -1.0, 1.0, 100, chunk=10)


def test_any_order_is_accepted_only_time_limits_it():
    seen = []

    class Stop(Exception):
        pass

    def f(x):
        seen.append((x[0], len(x)))
        raise Stop

    with pytest.raises(Stop):
        kavrel.integrate(f, -1.0, 1.0, 2**64 - 1, chunk=100)
    assert seen == [(-1.0, 100)]  # on [-1, 1] the first node of so large a rule rounds to -1
    # No other interval holds 2**64 - 1 distinct doubles.
    with pytest.raises(ValueError, match="too few for 18446744073709551615 distinct nodes"):
        kavrel.integrate(f, 0.0, 1.0, 2**64 - 1, chunk=100)


# --- progress ---------------------------------------------------------------------------

def test_progress_bar_counts_nodes(capsys):
    pytest.importorskip("tqdm")
    kavrel.integrate(np.cos, 0.0, 1.0, 5000, chunk=1000, progress=True)
    list(rule_chunks(3000, chunk=1000, progress=True))
    err = capsys.readouterr().err
    assert "5.00k/5.00k" in err and "3.00k/3.00k" in err and "node/s" in err


def test_progress_without_tqdm_says_how_to_install_it(monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    monkeypatch.setitem(sys.modules, "tqdm", None)
    with pytest.raises(ImportError, match="pip install tqdm"):
        kavrel.integrate(np.cos, 0.0, 1.0, 10, progress=True)
    with pytest.raises(ImportError, match="pip install tqdm"):
        rule_chunks(10, progress=True)
    assert kavrel.integrate(np.cos, 0.0, 1.0, 10) == kavrel.integrate(np.cos, 0.0, 1.0, 10, progress=False)


@pytest.mark.parametrize("n", [0, 1, 2, 3, 10, 11, 40, 41])
@pytest.mark.parametrize("size", [1, 2, 3, 4, 7, 100])
def test_mirrored_pieces_cover_every_position_once_and_keep_to_their_size(n, size):
    # Streaming pairs runs of the negative half with their mirror images; the
    # pieces, also when split into the shares of several tasks, must cover each
    # node exactly once.
    from kavrel._stream import _mirrored_pieces

    half = n // 2
    for cut in range(0, half) if half else [0]:
        shares = [(0, cut), (cut, half)] if half else [(0, 0)]
        seen = []
        for low, high in shares:
            for start, stop, second_start, second_stop in _mirrored_pieces(n, size, low, high):
                assert (stop - start) + (second_stop - second_start) <= max(size, 1)
                seen += [*range(start, stop), *range(second_start, second_stop)]
        assert sorted(seen) == list(range(n))


def test_a_run_with_its_mirror_has_the_bits_of_the_rule():
    from kavrel import _native

    n = 100_001
    x, w = _native.rule_runs(n, 100, 200, n - 200, n - 100, "symmetric", 0.0, 2.0)
    ex, ew = kavrel.gauss_legendre(n, 0.0, 2.0)
    assert np.array_equal(bits(x), bits(np.concatenate([ex[100:200], ex[n - 200:n - 100]])))
    assert np.array_equal(bits(w), bits(np.concatenate([ew[100:200], ew[n - 200:n - 100]])))
    with pytest.raises(ValueError, match="do not overlap"):
        _native.rule_runs(n, 100, 200, 150, 250, "symmetric", -1.0, 1.0)
