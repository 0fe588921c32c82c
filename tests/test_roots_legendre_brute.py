import math
import re
from decimal import Decimal, localcontext

import numpy as np
import pytest

from _kavrel import roots_legendre, roots_legendre_brute


def closed_form_rules():
    """{n: (non-negative abscissae ascending, their weights)} rounded to nearest double."""
    with localcontext() as context:
        context.prec = 60
        D = Decimal

        def r(v):
            return D(v).sqrt()

        rules = {
            2: ([1 / r(3)], [D(1)]),
            3: ([D(0), r(D(3) / 5)], [D(8) / 9, D(5) / 9]),
            4: ([r(D(3) / 7 - D(2) / 7 * r(D(6) / 5)), r(D(3) / 7 + D(2) / 7 * r(D(6) / 5))],
                [(18 + r(30)) / 36, (18 - r(30)) / 36]),
            5: ([D(0), r(5 - 2 * r(D(10) / 7)) / 3, r(5 + 2 * r(D(10) / 7)) / 3],
                [D(128) / 225, (322 + 13 * r(70)) / 900, (322 - 13 * r(70)) / 900]),
        }
    # float() of a Decimal rounds correctly
    return {n: ([float(v) for v in xs], [float(v) for v in ws]) for n, (xs, ws) in rules.items()}


CLOSED_FORMS = closed_form_rules()


def test_docstring():
    assert roots_legendre_brute.__doc__ == (
        "roots_legendre_brute(n: int) -> tuple\n\n"
        "Return (x, w) as NumPy arrays for Gauss\u2013Legendre rule of order n.\n")


# ---------------------------------------------------------------------------
# Small rules.

def test_order_zero():
    x, w = roots_legendre_brute(0)
    for a in (x, w):
        assert a.shape == (0,) and a.dtype == np.float64


def test_one_point_rule():
    x, w = roots_legendre_brute(1)
    assert x.tobytes() == np.array([0.0]).tobytes()  # +0.0, not -0.0
    assert w.tolist() == [2.0]


def test_two_point_rule():
    z = CLOSED_FORMS[2][0][0]
    assert z == 0.5773502691896257
    x, w = roots_legendre_brute(2)
    assert x.tolist() == [-z, z]
    assert w[0] == w[1]
    assert abs(w[0] - 1.0) <= math.ulp(1.0)


@pytest.mark.parametrize("n", [3, 4, 5])
def test_small_rules_against_closed_forms(n):
    expected_x, expected_w = CLOSED_FORMS[n]
    x, w = roots_legendre_brute(n)
    upper = slice(n // 2, n)
    np.testing.assert_allclose(x[upper], expected_x, rtol=0, atol=1e-15)
    # The weight takes the derivative at the point before Newton's last step (at
    # most 1e-15 away), so it is not correctly rounded, but close.
    np.testing.assert_allclose(w[upper], expected_w, rtol=1e-13, atol=0)


# ---------------------------------------------------------------------------
# Structure: ascending, exact mirror images, agreement with the fast rule.

def mirror_problems(n, x, w):
    problems = []
    if x.shape != (n,) or w.shape != (n,) or x.dtype != np.float64 or w.dtype != np.float64:
        return ["shape or dtype"]
    if not np.all(np.diff(x) > 0):
        problems.append("abscissae not strictly ascending")
    half = n // 2
    if x[:half].tobytes() != (-x[::-1][:half]).tobytes():
        problems.append("abscissae not mirror images bit for bit")
    if n % 2 and not abs(x[half]) < 1e-30:
        problems.append(f"centre abscissa {x[half]!r}")
    if w.tobytes() != w[::-1].tobytes():
        problems.append("weights not mirror images bit for bit")
    if not np.all(w > 0):
        problems.append("weight not positive")
    return problems


def test_mirror_symmetry_up_to_order_300():
    bad = {}
    for n in range(1, 301):
        problems = mirror_problems(n, *roots_legendre_brute(n))
        if problems:
            bad[n] = problems
    assert bad == {}


@pytest.mark.parametrize("n", [1001, 2048, 3001])
def test_mirror_symmetry_of_larger_orders(n):
    assert mirror_problems(n, *roots_legendre_brute(n)) == []


def test_agrees_with_roots_legendre_up_to_order_300():
    bad = {}
    for n in range(1, 301):
        x, w = roots_legendre_brute(n)
        fx, fw = roots_legendre(n)
        dx = np.max(np.abs(x - fx))
        dw = np.max(np.abs(w - fw) / fw)
        if not (dx <= 1e-15 and dw <= 1e-11):
            bad[n] = (float(dx), float(dw))
    assert bad == {}


# ---------------------------------------------------------------------------
# Arguments and errors.

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "arg, n",
    [(True, 1), (False, 0), (Index(6), 6), (np.int32(5), 5), (np.int64(4), 4)],
    ids=["true", "false", "index-object", "numpy-int32", "numpy-int64"])
def test_integer_like_orders(arg, n):
    x, w = roots_legendre_brute(arg)
    ex, ew = roots_legendre_brute(n)
    assert x.tobytes() == ex.tobytes() and w.tobytes() == ew.tobytes()
    assert x.shape == (n,)


@pytest.mark.parametrize(
    "arg",
    [2.0, 5.0, 0.0, 2**31, -(2**31) - 1, 2**63, 2**64, "3", None, np.float64(3.0), 3 + 0j,
     Index(2**31)],
    ids=["float-2", "float-5", "float-0", "2**31", "-2**31-1", "2**63", "2**64", "string",
         "none", "numpy-float", "complex", "index-2**31"])
def test_non_orders_are_type_errors(arg):
    with pytest.raises(TypeError,
                       match=re.escape("roots_legendre_brute(): incompatible function arguments")):
        roots_legendre_brute(arg)


@pytest.mark.parametrize("arg", [-1, -7, -(2**31), Index(-3)], ids=["-1", "-7", "-2**31", "index--3"])
def test_negative_orders_are_value_errors(arg):
    before = [a.tobytes() for a in roots_legendre_brute(3)]
    with pytest.raises(ValueError) as info:
        roots_legendre_brute(arg)
    assert type(info.value) is ValueError
    assert str(info.value) == "cannot create std::vector larger than max_size()"
    assert [a.tobytes() for a in roots_legendre_brute(3)] == before


# ---------------------------------------------------------------------------
# Ownership: each array owns its own copy.

@pytest.mark.parametrize("n", [0, 1, 7, 1000])
def test_arrays_own_their_data(n):
    result = roots_legendre_brute(n)
    assert type(result) is tuple and len(result) == 2
    for a in result:
        assert type(a) is np.ndarray
        assert a.base is None and a.flags.owndata and a.flags.writeable
        assert a.flags.c_contiguous and a.dtype == np.dtype("=f8") and a.shape == (n,)
    if n:
        assert not np.shares_memory(*result)


def test_writes_do_not_leak_into_later_calls():
    reference = [a.copy() for a in roots_legendre_brute(41)]
    for _ in range(2):
        x, w = roots_legendre_brute(41)
        assert x.tobytes() == reference[0].tobytes() and w.tobytes() == reference[1].tobytes()
        x[:] = np.nan
        w[:] = np.nan
        del x, w
