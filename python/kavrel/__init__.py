"""Gauss-Legendre quadrature rules of any order."""

from _kavrel import QuadPair

__all__ = ["QuadPair"]
