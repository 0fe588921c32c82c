"""Python bindings for Kavrel (Gauss-Legendre utilities)"""

from typing import overload

import numpy as np
import numpy.typing as npt

class QuadPair:
    """A single Gauss-Legendre node/weight pair."""

    @overload
    def __init__(self, theta: float, weight: float) -> None: ...
    @overload
    def __init__(self) -> None: ...
    @property
    def theta(self) -> float:
        """Angle theta of the node (radians)."""
    @property
    def weight(self) -> float:
        """Quadrature weight for this node."""
    def x(self) -> float:
        """Return cos(theta): the node mapped to x-space."""

def GLPair(n: int, k: int) -> QuadPair:
    """Return the k-th Gauss-Legendre node/weight pair for n points (1 <= k <= n)."""

def roots_legendre(n: int) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Return (x, w) as NumPy arrays for the Gauss-Legendre rule of order n."""

def roots_legendre_brute(n: int) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Return (x, w) as NumPy arrays for Gauss-Legendre rule of order n."""
