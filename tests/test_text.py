"""Doubles as text in C++: the same characters as Python's repr, for every double."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

from kavrel import _native


def with_neighbours(values):
    for v in values:
        for u in (math.nextafter(v, -math.inf), v, math.nextafter(v, math.inf)):
            if math.isfinite(u):
                yield from (u, -u)


# Where repr changes its layout (fixed notation for 1e-4 <= |x| < 1e16), where
# the digit count is largest, the ends of the range, and every power of ten
# and of two, each with its neighbours.
SWITCHES = [1e-4, 1e16, 1e-5, 1e15, 1e17, 0.1, 0.3, 2 / 3, 9007199254740993.0, 1e23,
            1.7976931348623157e308, 2.2250738585072014e-308, 5e-324]
AWKWARD = sorted(set(with_neighbours(SWITCHES + [10.0**k for k in range(-323, 309)]
                                     + [2.0**k for k in range(-1074, 1024)])))
SPECIAL = [0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, 5e-324, -5e-324,
           2.225073858507201e-308, 1.5e-05, 1e16, 9999999999999998.0, 0.0001, 9.999999999999999e-05]


def random_doubles(count, seed):
    """Doubles from random bit patterns: all exponents, subnormals, NaN payloads."""
    bits = np.random.default_rng(seed).integers(0, 2**64, size=count, dtype=np.uint64)
    return bits.view(np.float64)


@pytest.mark.parametrize("values", [
    pytest.param(np.array(SPECIAL), id="special"),
    pytest.param(np.array(AWKWARD), id="switch points and powers"),
    pytest.param(random_doubles(100_000, 1), id="random bit patterns"),
    pytest.param(np.random.default_rng(2).uniform(-1, 1, 50_000), id="like nodes"),
])
def test_each_double_is_written_as_repr_writes_it(values):
    text = _native.format_list(values, "\n").decode()
    assert text.split("\n") == [repr(v) for v in values.tolist()]


def test_the_longest_text_fits():
    longest = -2.2250738585072014e-308
    assert _native.format_list(np.array([longest] * 5000), ",") == ",".join([repr(longest)] * 5000).encode()


@pytest.mark.parametrize("count", [0, 1, 4096, 4097, 20_011])  # one block, then several
def test_rows_in_table_and_csv_layout(count):
    x = random_doubles(count, 3)
    w = np.concatenate([np.array(SPECIAL), random_doubles(count, 4)])[:count]
    table = _native.format_rows(x, w, 24, " ").decode()
    assert table == "".join(f"{a!r:>24} {b!r:>24}\n" for a, b in zip(x.tolist(), w.tolist()))
    csv = _native.format_rows(x, w, 0, ",").decode()
    assert csv == "".join(f"{a!r},{b!r}\n" for a, b in zip(x.tolist(), w.tolist()))
    assert _native.format_list(x, ", ").decode() == ", ".join(map(repr, x.tolist()))


def test_same_text_with_any_number_of_threads():
    child = ("import sys, numpy as np; from kavrel import _native; "
             "v = np.random.default_rng(5).integers(0, 2**64, 30_001, dtype=np.uint64).view(np.float64); "
             "sys.stdout.buffer.write(_native.format_rows(v, v[::-1].copy(), 24, ' ') + _native.format_list(v, ','))")
    outputs = {subprocess.run([sys.executable, "-c", child], capture_output=True, check=True, timeout=60,
                              env=dict(os.environ, OMP_NUM_THREADS=str(threads))).stdout
               for threads in (1, 2, 3)}
    assert len(outputs) == 1


@pytest.mark.parametrize("call", [
    lambda: _native.format_rows(np.zeros(3), np.zeros(2), 24, " "),
    lambda: _native.format_rows(np.zeros((2, 2)), np.zeros((2, 2)), 24, " "),
    lambda: _native.format_list(np.zeros((2, 2)), ","),
], ids=["lengths differ", "two-dimensional rows", "two-dimensional list"])
def test_shapes_are_checked(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.slow
def test_ten_million_random_doubles():
    for seed in range(100):
        values = random_doubles(100_000, 1000 + seed)
        assert _native.format_list(values, "\n").decode().split("\n") == [repr(v) for v in values.tolist()]
