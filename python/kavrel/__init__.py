"""Gauss-Legendre quadrature rules of any order.

Kavrel computes the n nodes and weights of the n-point Gauss-Legendre rule on
[-1, 1]: orders up to 100 from stored tables, larger orders in constant time per
node from an asymptotic expansion, a whole rule in O(n) by one parallel loop,
any slice of a rule of any order on its own, and integrals as exact sums.

>>> import kavrel
>>> x, w = kavrel.roots_legendre(5)                   # on [-1, 1], x ascending
>>> kavrel.integrate(lambda t: 3 * t**2, 0.0, 1.0, 2)  # exact up to degree 3
1.0
"""

from importlib.metadata import PackageNotFoundError, version

from _kavrel import QuadPair

from ._quad import IntegrationWarning, quad
from ._rules import (
    GLPair,
    barycentric_weights,
    gauss_legendre,
    gauss_legendre_angles,
    roots_legendre,
    roots_legendre_brute,
)
from ._stream import integrate, rule_chunks, rule_slice

try:
    __version__ = version("kavrel")
except PackageNotFoundError:  # running from a source tree
    __version__ = "0+unknown"

__all__ = [
    "GLPair",
    "IntegrationWarning",
    "QuadPair",
    "__version__",
    "barycentric_weights",
    "gauss_legendre",
    "gauss_legendre_angles",
    "integrate",
    "quad",
    "roots_legendre",
    "roots_legendre_brute",
    "rule_chunks",
    "rule_slice",
]
