import math
from fractions import Fraction

import pytest

import _kavrel
from _kavrel import QuadPair

CLASS_DOC = (
    "\nA single Gauss\u2013Legendre node/weight pair.\n\n"
    "Attributes\n----------\n"
    "theta : float   \u2013 angle in radians  (0 <= theta <= pi)\n"
    "weight: float   \u2013 quadrature weight\n"
)


@pytest.mark.parametrize(
    "obj, doc",
    [
        (_kavrel, "Python bindings for Kavrel (Gauss-Legendre utilities)"),
        (QuadPair, CLASS_DOC),
        (QuadPair.theta, "Angle theta of the node (radians)."),
        (QuadPair.weight, "Quadrature weight for this node."),
    ],
    ids=["module", "class", "theta", "weight"],
)
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc


@pytest.mark.parametrize(
    "obj, signature, doc",
    [
        (QuadPair.x, "x(self: _kavrel.QuadPair) -> float",
         "Return cos(theta): the node mapped to x-space."),
        (QuadPair.__init__,
         "1. __init__(self: _kavrel.QuadPair, theta: float, weight: float) -> None",
         "Create a QuadPair from (theta, weight)."),
        (QuadPair.__init__, "2. __init__(self: _kavrel.QuadPair) -> None", None),
    ],
    ids=["x", "init-2-args", "init-no-args"],
)
def test_generated_signatures(obj, signature, doc):
    assert signature in obj.__doc__
    if doc is not None:
        assert doc in obj.__doc__


@pytest.mark.parametrize(
    "theta, weight, text",
    [
        (0.5, 1.25, "<QuadPair theta=0.500000, weight=1.250000>"),
        (1e-7, 2.0, "<QuadPair theta=0.000000, weight=2.000000>"),
        (-0.0, 0.0, "<QuadPair theta=-0.000000, weight=0.000000>"),
        (-1.25, 2.5, "<QuadPair theta=-1.250000, weight=2.500000>"),
        (1e300, 1.0, "<QuadPair theta=" + "%f" % 1e300 + ", weight=1.000000>"),
        (math.inf, -math.inf, "<QuadPair theta=inf, weight=-inf>"),
        (math.nan, 1.0, "<QuadPair theta=nan, weight=1.000000>"),
        (1.5707963267948966, 2.0, "<QuadPair theta=1.570796, weight=2.000000>"),
    ],
)
def test_text_form(theta, weight, text):
    pair = QuadPair(theta, weight)
    assert repr(pair) == text
    assert str(pair) == text


class IndexOnly:
    def __index__(self):
        return 3


class FloatOnly:
    def __float__(self):
        return 0.25


@pytest.mark.parametrize(
    "args, kwargs, theta, weight",
    [
        ((0.5, 1.25), {}, 0.5, 1.25),
        ((1, 2), {}, 1.0, 2.0),
        ((True, False), {}, 1.0, 0.0),
        ((), {"theta": 0.5, "weight": 1.0}, 0.5, 1.0),
        ((0.5,), {"weight": 3.0}, 0.5, 3.0),
        ((Fraction(1, 4), IndexOnly()), {}, 0.25, 3.0),
        ((FloatOnly(), 2**80), {}, 0.25, float(2**80)),
        ((), {}, 0.0, 0.0),
    ],
    ids=["floats", "ints", "bools", "keywords", "mixed", "fraction-index",
         "float-protocol-bigint", "no-arguments"],
)
def test_construction(args, kwargs, theta, weight):
    pair = QuadPair(*args, **kwargs)
    assert pair.theta == theta and type(pair.theta) is float
    assert pair.weight == weight and type(pair.weight) is float


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((0.5,), {}),
        (("0.5", 1.0), {}),
        ((0.5, None), {}),
        ((0.5, 1.0, 2.0), {}),
        ((), {"theta": 0.5}),
        ((), {"theta": 0.5, "weight": 1.0, "x": 2.0}),
        ((complex(1, 0), 1.0), {}),
    ],
    ids=["one-argument", "string", "none", "three-arguments", "missing-keyword",
         "unknown-keyword", "complex"],
)
def test_construction_rejected(args, kwargs):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        QuadPair(*args, **kwargs)


@pytest.mark.parametrize(
    "theta, x",
    [
        (1.5707963267948966, 6.123233995736766e-17),
        (0.0, 1.0),
        (3.141592653589793, -1.0),
        (0.9553166181245093, math.cos(0.9553166181245093)),
    ],
)
def test_x_is_cosine_of_theta(theta, x):
    assert QuadPair(theta, 1.0).x() == x


def test_attributes_are_read_only():
    pair = QuadPair(0.5, 1.25)
    for name in ("theta", "weight"):
        with pytest.raises(AttributeError):
            setattr(pair, name, 9.0)
        with pytest.raises(AttributeError):
            delattr(pair, name)
    with pytest.raises(AttributeError):
        pair.extra = 1
    assert not hasattr(pair, "__dict__")
    assert (pair.theta, pair.weight) == (0.5, 1.25)


def test_identity_semantics_and_subclassing():
    a, b = QuadPair(0.5, 1.0), QuadPair(0.5, 1.0)
    assert a != b and a == a

    class Tagged(QuadPair):
        pass

    t = Tagged(0.25, 0.5)
    assert isinstance(t, QuadPair) and t.x() == math.cos(0.25)
