"""High-precision Gauss-Legendre nodes and weights, used as the reference by the tests.

Two independent routes, both carried far beyond double precision:

* ``newton_node``: Newton's method in theta on P_n(cos theta), with the three-term
  recurrence run in fixed-point Python integers.  Cost O(n) per step, so it is used
  for orders up to about 10^6.
* ``bessel_node``: the asymptotic expansion in terms of the zeros j_k of J0, with
  rho = n + 1/2 and psi = j_k / rho,

      theta_k = psi + (psi cot psi - 1) / (8 psi rho^2)              + O(rho^-4)
      w_k     = 2 sin(psi) / (psi rho^2 J1(j_k)^2)
                * (1 - (1 + (psi cot psi - 1) / psi^2) / (8 rho^2))  + O(rho^-4)

  Leading terms: P_n(cos theta) ~ sqrt(theta / sin theta) J0(rho theta), so the
  zeros sit at j_k / rho and dP/dtheta there is -sqrt(theta/sin theta) rho J1(j_k);
  the weight is 2 / (dP/dtheta)^2.  The rho^-2 factors are checked against
  ``newton_node`` by the test suite (the remaining error scales as rho^-4 with a
  coefficient below 0.05), so for n >= 10^5 the expansion is exact to far below
  an ulp and serves as the reference for orders out of reach of the recurrence.

Values are returned as mpmath numbers; ``nearest`` rounds them correctly to double.
"""

import math
import struct
from fractions import Fraction
from functools import lru_cache

import mpmath
from mpmath import mp

PREC = 320  # bits of mpmath working precision
SCALE = 256  # fixed-point scaling of the recurrence: v is held as round(v * 2**SCALE)
ONE = 1 << SCALE
NEWTON_TOL = mpmath.mpf(2) ** -90  # relative size of the last Newton correction (~8e-28)


# ---------------------------------------------------------------------------
# doubles


def _ordinal(x):
    """Integer position of the double x on the number line (adjacent doubles differ by 1)."""
    i = struct.unpack("<q", struct.pack("<d", x))[0]
    return i if i >= 0 else -(i & 0x7FFF_FFFF_FFFF_FFFF)


def ulps(a, b):
    """Number of doubles steps between a and b."""
    return abs(_ordinal(a) - _ordinal(b))


def nearest(v):
    """The double nearest to the mpmath number (or Fraction) v, ties to even."""
    if not isinstance(v, Fraction):
        man, exp = mpmath.mpf(v).man_exp
        v = Fraction(man) * Fraction(2) ** exp
    return float(v)  # Fraction -> float divides two ints: correctly rounded


def add_in_order(values):
    """Plain left-to-right double sum (the builtin sum() compensates since 3.12)."""
    total = 0.0
    for v in values:
        total += v
    return total


def legendre_double(n, x):
    """(P_n(x), P_{n-1}(x)) for n >= 1 by the three-term recurrence in double precision."""
    p0, p1 = 1.0, x
    for j in range(1, n):
        p0, p1 = p1, ((2 * j + 1) * x * p1 - j * p0) / (j + 1)
    return p1, p0


def centre_slope(n):
    """P_n'(0) for odd n = 2m + 1, exactly: (-1)^m (2m+1)! / (4^m (m!)^2)."""
    m = (n - 1) // 2
    return Fraction((-1) ** m * math.factorial(2 * m + 1), 4**m * math.factorial(m) ** 2)


# ---------------------------------------------------------------------------
# Bessel asymptotics


def _mcmahon(k):
    """McMahon's expansion of the k-th zero of J0, good to about 1e-20 absolute for k > 100."""
    b = (k - mpmath.mpf(1) / 4) * mp.pi
    return b + 1 / (8 * b) - mpmath.mpf(124) / (3 * (8 * b) ** 3)


@lru_cache(maxsize=None)
def j0_zero(k):
    """k-th positive zero of J0, to working precision."""
    with mp.workprec(PREC):
        if k <= 100:
            return mpmath.besseljzero(0, k)
        return mpmath.findroot(lambda t: mpmath.besselj(0, t), _mcmahon(k))


def _bessel_theta(rho, psi):
    return psi + (psi * mpmath.cot(psi) - 1) / (8 * psi * rho**2)


def bessel_node(n, k, corrected=True):
    """(theta, weight) of node k of order n from the expansion in the module docstring."""
    with mp.workprec(PREC):
        rho = n + mpmath.mpf(1) / 2
        j = j0_zero(k)
        psi = j / rho
        theta = _bessel_theta(rho, psi) if corrected else psi
        weight = 2 * mpmath.sin(psi) / (psi * rho**2 * mpmath.besselj(1, j) ** 2)
        if corrected:
            weight *= 1 - (1 + (psi * mpmath.cot(psi) - 1) / psi**2) / (8 * rho**2)
        return +theta, +weight


# ---------------------------------------------------------------------------
# Newton on the recurrence


def legendre_fixed(n, X):
    """(P_n, P_{n-1}) at x = X / 2**SCALE, in the same fixed-point scaling.

    Each step rounds once (one unit of 2**-SCALE); forward recurrence on |x| < 1 is
    stable, so after 10^6 steps the error is still below 2**-230.
    """
    p0, p1 = ONE, X
    for j in range(1, n):
        p0, p1 = p1, ((2 * j + 1) * ((X * p1) >> SCALE) - j * p0) // (j + 1)
    return p1, p0


def newton_node(n, k):
    """(theta, weight) of node k of order n, far beyond double precision.

    Newton in theta:  d/dtheta P_n(cos theta) = n (x P_n - P_{n-1}) / sin theta,
    weight = 2 / (sin^2 theta P_n'(x)^2) = 2 sin^2 theta / (n^2 (x P_n - P_{n-1})^2).
    The start is the Bessel estimate (never the value under test), polished in
    doubles for small orders where that estimate is rough, then refined in fixed
    point until the correction is below 2^-90 theta.  Convergence is quadratic, so
    the returned angle is good to about the square of that, ~1e-54 relative; the
    weight, evaluated before the last correction, to about n * 2^-90 < 1e-21.
    The root found is checked to be the k-th by Bruns' bounds
    (k - 1/2) pi / (n + 1/2) < theta_k < k pi / (n + 1/2).
    """
    with mp.workprec(PREC):
        rho = n + mpmath.mpf(1) / 2
        j = j0_zero(k) if k <= 100 else _mcmahon(k)  # a start needs no more
        theta = _bessel_theta(rho, j / rho)
        if n < 1000:  # the start is good to 0.02 rho^-4 only; cheap double steps first
            t = float(theta)
            for _ in range(8):
                x, s = math.cos(t), math.sin(t)
                p1, p0 = legendre_double(n, x)
                delta = -p1 * s / (n * (x * p1 - p0))
                t += delta
                if abs(delta) < 1e-13 * t:
                    break
            theta = mpmath.mpf(t)
        for _ in range(10):
            c, s = mp.cos_sin(theta)
            X = int(mpmath.nint(c * ONE))
            pn, pm = legendre_fixed(n, X)
            d = mpmath.mpf(((X * pn) >> SCALE) - pm) / ONE
            delta = -(mpmath.mpf(pn) / ONE) * s / (n * d)
            weight = 2 * s**2 / (n**2 * d**2)
            theta += delta
            if abs(delta) < NEWTON_TOL * theta:
                break
        else:
            raise RuntimeError(f"Newton did not converge for n={n}, k={k}")
        if not (k - mpmath.mpf(1) / 2) * mp.pi / rho < theta < k * mp.pi / rho:
            raise RuntimeError(f"Newton left the bracket of node {k} of order {n}")
        return theta, weight


@lru_cache(maxsize=None)
def reference_double(n, k):
    """Correctly rounded (theta, weight) of node k of order n, from the route that fits n."""
    theta, weight = newton_node(n, k) if n <= 10**6 else bessel_node(n, k)
    return nearest(theta), nearest(weight)
