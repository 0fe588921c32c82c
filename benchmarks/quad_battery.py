"""A battery of published test integrals for one-dimensional quadrature.

    python benchmarks/quad_battery.py            list the problems
    python benchmarks/quad_battery.py --check    recompute every reference with mpmath

Each problem is an integrand written once, as a Python expression in x, and
compiled three ways: ``f`` for NumPy arrays (vectorised), ``scalar`` with the
math module (the fastest form for an integrator that calls f point by point,
such as scipy.integrate.quad) and an mpmath version that the check integrates
at 40 digits. The problems come from QUADPACK's book and its examples, the
battery of Gander and Gautschi ("Adaptive quadrature - revisited", BIT 2000),
the finite-interval and infinite-interval problems of Bailey, Jeyabalan and Li
("A comparison of three high-precision quadrature schemes", 2005), SciPy's own
tests of quad, and oscillatory integrals up to 10^6 periods. "classic" marks a
problem from common use that is not taken from one of those lists.

What the references mean
------------------------
``exact`` is the integral, to 34 digits, of the expression in real arithmetic
(its decimal constants exact, pi exact) over the interval whose ends are the
doubles ``a`` and ``b``. The ends matter: sqrt(tan(x)) is singular at pi/2,
and its integral up to the double nearest pi/2, 6.1e-17 short of it, is 1.6e-8
less than the closed form pi/sqrt(2) of the whole range. The rounding of the
constants inside an integrand moves its integral by a few units of 1e-16 only.

``points`` are known interior breaks or singularities, for integrators that
accept them; a problem that has them is also in the battery without them
(its name without "+pts"). ``weight`` says, for an integrand h(x) cos(wx) or
h(x) sin(wx), the kind, w and h, for integrators with a rule for such a
factor (QUADPACK's QAWO and QAWF). ``attainable`` is False where double
precision cannot meet a relative tolerance of 1e-10, with the reason in
``note``: there an honest warning is the right answer.

Some integrands overflow for |x| beyond 1e154 (x * x) and NumPy then warns;
an integrator that maps an infinite interval onto a finite one rarely goes
that far.
"""

from __future__ import annotations

import argparse
import math
import re
import sys
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

KINDS = ("smooth", "oscillatory", "peak", "jump/kink", "end singularity", "interior singularity",
         "infinite interval")

QUADPACK = "QUADPACK book"
GG = "Gander-Gautschi"
BJL = "Bailey-Jeyabalan-Li"
SCIPY = "SciPy tests"
OSC = "oscillatory"
CLASSIC = "classic"


def _sech(exp: Callable[[Any], Any]) -> Callable[[Any], Any]:
    """1/cosh(y) written so that it never overflows."""
    def sech(y: Any) -> Any:
        e = exp(-abs(y))
        return 2 * e / (1 + e * e)
    return sech


_NUMPY = {"exp": np.exp, "log": np.log, "sqrt": np.sqrt, "sin": np.sin, "cos": np.cos, "tan": np.tan,
          "atan": np.arctan, "cosh": np.cosh, "floor": np.floor, "pi": np.pi, "sech": _sech(np.exp)}
_MATH = {"exp": math.exp, "log": math.log, "sqrt": math.sqrt, "sin": math.sin, "cos": math.cos,
         "tan": math.tan, "atan": math.atan, "cosh": math.cosh, "floor": math.floor, "pi": math.pi,
         "sech": _sech(math.exp)}
_LITERAL = re.compile(r"(?<![\w.])(\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)")


@dataclass(frozen=True)
class Weight:
    """An integrand h(x) * cos(omega x) or h(x) * sin(omega x)."""

    kind: str  # "cos" or "sin"
    omega: float
    label: str  # omega as written
    h: Callable[[Any], Any]  # scalar, with the math module


@dataclass(frozen=True)
class Problem:
    """One integral of the battery (see the module's docstring)."""

    name: str
    kind: str
    source: str
    expr: str
    a: float
    b: float
    exact: str
    f: Callable[[Any], Any]
    scalar: Callable[[float], Any]
    points: tuple[float, ...] = ()
    weight: Weight | None = None
    attainable: bool = True
    note: str = ""
    # for the check with mpmath only
    mp_points: tuple[str, ...] = ()
    closed: tuple[str, ...] = ()
    numeric: bool = True

    @property
    def value(self) -> float:
        return float(self.exact)

    @property
    def interval(self) -> str:
        return f"[{_end(self.a)}, {_end(self.b)}]"


def _end(x: float) -> str:
    known = {math.pi: "pi", math.pi / 2: "pi/2", math.inf: "inf", -math.inf: "-inf"}
    return known.get(x, f"{x:g}")


def _compile(expr: str, names: dict[str, Any]) -> Callable[[Any], Any]:
    function: Callable[[Any], Any] = eval(f"lambda x: {expr}", dict(names))  # noqa: S307 - our own expressions
    return function


def _exact_literals(expr: str) -> str:
    """The expression with its numbers as mpmath numbers, so that 0.3 is 3/10."""
    return _LITERAL.sub(lambda m: f"mpf('{m.group(1)}')", expr)


def problem(name: str, kind: str, source: str, expr: str, a: float, b: float, exact: str, *,
            points: Sequence[str] = (), breaks: Sequence[str] = (), closed: Sequence[str] = (),
            numeric: bool = True, weight: tuple[str, str, str] | None = None,
            attainable: bool = True, note: str = "") -> Problem:
    """A problem; points are interior breaks given to the integrator, breaks
    only to mpmath (as expressions, so that mpmath gets them exactly)."""
    w = None
    if weight is not None:
        kind_w, omega, h = weight
        w = Weight(kind_w, float(eval(omega, dict(_MATH))), omega, _compile(h, _MATH))  # noqa: S307
    return Problem(name=name, kind=kind, source=source, expr=expr, a=float(a), b=float(b), exact=exact,
                   f=_compile(expr, _NUMPY), scalar=_compile(expr, _MATH),
                   points=tuple(float(eval(p, dict(_MATH))) for p in points),  # noqa: S307
                   weight=w, attainable=attainable, note=note, mp_points=tuple(points) + tuple(breaks),
                   closed=tuple(closed), numeric=numeric)


def with_and_without_points(name: str, kind: str, source: str, expr: str, a: float, b: float, exact: str,
                            points: Sequence[str], **options: Any) -> list[Problem]:
    return [problem(name, kind, source, expr, a, b, exact, breaks=points, **options),
            problem(name + "+pts", "interior singularity" if kind == "interior singularity" else kind,
                    source, expr, a, b, exact, points=points, **options)]


def _steps(start: int, stop: int, template: str) -> list[str]:
    return [template.format(k=k) for k in range(start, stop)]


def _toward0(digits: int) -> list[str]:
    """Breaks 10^-1, ..., 10^-digits, for mpmath near an algebraic singularity at 0."""
    return _steps(1, digits + 1, "10**-{k}")


def _sech_peaks_closed() -> str:
    # The integral of sech(k (x - c)) over [0, 1] is (gd(k (1 - c)) + gd(k c)) / k.
    terms = [f"(atan(sinh({k}*(1 - {c}))) + atan(sinh({k}*{c})))/{k}"
             for k, c in [(20, "0.2"), (400, "0.4"), (8000, "0.6")]]
    return " + ".join(terms)


def _cos_period_check(w: str) -> str:
    """The integral of cos(w x) over [0, 1] by mpmath: whole periods give 0."""
    return f"quad(lambda x: cos({w}*x), [2*pi*floor({w}/(2*pi))/{w}, 1])"


HALF_PI = math.pi / 2
INF = math.inf

PROBLEMS: list[Problem] = [
    # Smooth
    problem("exp", "smooth", GG, "exp(x)", 0, 1,
            "1.718281828459045235360287471352662", closed=["e - 1"]),
    problem("cosh-cos", "smooth", GG, "23/25*cosh(x) - cos(x)", -1, 1,
            "0.4794282266888016673585779618353075", closed=["46/25*sinh(1) - 2*sin(1)"]),
    problem("quartic", "smooth", GG, "1/(x**4 + x**2 + 0.9)", -1, 1,
            "1.582232963729672933117468949026169"),
    problem("1/(1+x^4)", "smooth", GG, "1/(1 + x**4)", 0, 1,
            "0.8669729873399110375739951638828707", closed=["(pi + 2*log(1 + sqrt(2)))/(4*sqrt(2))"]),
    problem("2/(2+sin)", "smooth", GG, "2/(2 + sin(10*pi*x))", 0, 1,
            "1.154700538379251529018297561003915", closed=["2/sqrt(3)"], breaks=_steps(1, 10, "{k}/10")),
    problem("1/(1+e^x)", "smooth", GG, "1/(1 + exp(x))", 0, 1,
            "0.3798854930417224753682366264903209", closed=["1 + log(2/(1 + e))"]),
    problem("x/(e^x-1)", "smooth", GG, "x/(exp(x) - 1)", 0, 1,
            "0.7775046341122482764175865454257105",
            closed=["log(1 - exp(-1)) - polylog(2, exp(-1)) + pi**2/6"]),
    problem("cos-cos", "smooth", GG, "cos(cos(x) + 3*sin(x) + 2*cos(2*x) + 3*sin(2*x) + 3*cos(3*x))",
            0, math.pi, "0.8386763426944296655058438348613462", breaks=_steps(1, 8, "{k}*pi/8")),
    problem("near pole", "smooth", GG, "1/(1.005 + x**2)", -1, 1,
            "1.564396444069049773091493015808473", closed=["2/sqrt(1.005)*atan(1/sqrt(1.005))"]),
    problem("x sin cos", "smooth", GG, "4*pi**2*x*sin(20*pi*x)*cos(2*pi*x)", 0, 1,
            "-0.6346651825433925734267966430867683", closed=["-20*pi/99"], breaks=_steps(1, 20, "{k}/20")),
    problem("x log(1+x)", "smooth", BJL, "x*log(1 + x)", 0, 1, "0.25", closed=["1/4"]),
    problem("x^2 atan x", "smooth", BJL, "x**2*atan(x)", 0, 1,
            "0.210657251225806988108092302182988", closed=["(pi - 2 + 2*log(2))/12"]),
    problem("e^x cos x", "smooth", BJL, "exp(x)*cos(x)", 0, HALF_PI,
            "1.905238690482675827736517833351908", closed=["(exp(b)*(cos(b) + sin(b)) - 1)/2"]),
    problem("Ahmed", "smooth", BJL, "atan(sqrt(2 + x**2))/((1 + x**2)*sqrt(2 + x**2))", 0, 1,
            "0.5140418958900707613976297395768829", closed=["5*pi**2/96"]),
    problem("Bessel J2", "smooth", SCIPY, "cos(2*x - 1.8*sin(x))/pi", 0, math.pi,
            "0.3061435353254029258917346178859107",
            closed=["besselj(2, 1.8) - quad(lambda x: cos(2*x - 1.8*sin(x))/pi, [b, pi])"]),
    problem("e^20(x-1) sin", "smooth", SCIPY, "exp(20*(x - 1))*sin(2**3.4*x)", 0, 1,
            "-0.02660698633251464909096427010420485",
            closed=["(20*sin(2**3.4) - 2**3.4*cos(2**3.4) + 2**3.4*exp(-20))/(400 + (2**3.4)**2)"],
            weight=("sin", "2**3.4", "exp(20*(x - 1))")),

    # Oscillatory
    problem("sin(100 pi x)/x", "oscillatory", GG, "sin(100*pi*x)/(pi*x)", 0.1, 1,
            "0.009098637539166842915557830641126027", closed=["(si(100*pi*b) - si(100*pi*a))/pi"],
            breaks=_steps(11, 100, "{k}/100")),
    problem("sinc^2", "oscillatory", GG, "50*(sin(50*pi*x)/(50*pi*x))**2", 0.01, 1,
            "0.1121393037416374060523881560881655",
            closed=["(-sin(50*pi*b)**2/(50*pi*b) + si(100*pi*b) + sin(50*pi*a)**2/(50*pi*a)"
                    " - si(100*pi*a))/pi"], breaks=_steps(1, 50, "{k}/50")),
    problem("cos(1024 sin x)", "oscillatory", QUADPACK, "cos(1024*sin(x))", 0, math.pi,
            "0.04589992486891918670815582743860802",
            closed=["pi*besselj(0, 1024) - quad(lambda x: cos(1024*sin(x)), [b, pi])"],
            breaks=_steps(1, 1000, "{k}*pi/1000")),
    problem("log x sin(10 pi x)", "oscillatory", QUADPACK, "log(x)*sin(10*pi*x)", 0, 1,
            "-0.1281368483991673319461205998814828", closed=["-(euler + log(10*pi) - ci(10*pi))/(10*pi)"],
            breaks=_steps(1, 10, "{k}/10"),
            # QAWO's Clenshaw-Curtis rule takes f at the ends: h is 0 at x = 0.
            weight=("sin", "10*pi", "log(x) if x > 0 else 0.0")),
    problem("cos(100x)", "oscillatory", OSC, "cos(100*x)", 0, 1,
            "-0.005063656411097587936565576104597854", closed=["sin(100)/100", _cos_period_check("100")],
            numeric=False, weight=("cos", "100", "1.0")),
    problem("cos(1e4 x)", "oscillatory", OSC, "cos(1e4*x)", 0, 1,
            "-0.0000305614388888252141360910035232507", closed=["sin(1e4)/1e4", _cos_period_check("1e4")],
            numeric=False, weight=("cos", "1e4", "1.0")),
    problem("cos(1e6 x)", "oscillatory", OSC, "cos(1e6*x)", 0, 1,
            "-0.0000003499935021712929521176524867807715", closed=["sin(1e6)/1e6", _cos_period_check("1e6")], numeric=False,
            weight=("cos", "1e6", "1.0"), attainable=False,
            note="the integral, 3.5e-7, cancels: relative 1e-10 is 3.5e-17, below the rounding of "
                 "1e6*x in the nodes (about 1e-10 a node)"),
    problem("cos(1000x) peak", "oscillatory", CLASSIC, "cos(1000*x)/(1e-4 + (x - 1/3)**2)", 0, 1,
            "0.01532072551303992044109749257544781", breaks=["1/3", *_steps(1, 320, "{k}/320")], weight=("cos", "1000", "1/(1e-4 + (x - 1/3)**2)"),
            note="a peak 1/100 wide at 1/3 under 160 periods"),
    problem("sin^2(1e6 x)", "oscillatory", OSC, "sin(1e6*x)**2", 0, 1,
            "0.5000001639285788908675011906524632", closed=["1/2 - sin(2e6)/4e6",
                           "floor(1e6/pi)*pi/2e6 + quad(lambda x: sin(1e6*x)**2, [floor(1e6/pi)*pi/1e6, 1])"],
            numeric=False),
    problem("cos(1e5 x^2)", "oscillatory", OSC, "cos(1e5*x**2)", 0, 1,
            "0.001981842417776872360006172701248213", closed=["sqrt(pi/2e5)*fresnelc(sqrt(2e5/pi))",
                           "re(sqrt(pi)*erf(sqrt(-1e5*j))/(2*sqrt(-1e5*j)))"], numeric=False),
    problem("sin(x)/x to 1e4", "oscillatory", OSC, "sin(x)/x", 0, 1e4,
            "1.570891545385961915722369674809432", closed=["si(b)", "pi/2 + im(e1(b*j))"], numeric=False),
    problem("sin(x)/x to 1e6", "oscillatory", OSC, "sin(x)/x", 0, 1e6,
            "1.570795390043119081462208201142129", closed=["si(b)", "pi/2 + im(e1(b*j))"], numeric=False),

    # Peaks
    problem("gauss peak", "peak", GG, "sqrt(50)*exp(-50*pi*x**2)", 0, 10,
            "0.5", closed=["erf(10*sqrt(50*pi))/2"], breaks=["0.1", "1"]),
    problem("25 e^-25x", "peak", GG, "25*exp(-25*x)", 0, 10,
            "1.0", closed=["1 - exp(-250)"], breaks=["0.1", "1"]),
    problem("Lorentz peak", "peak", GG, "50/(pi*(2500*x**2 + 1))", 0, 10,
            "0.4993633810764567446362485183117641", closed=["atan(500)/pi"], breaks=["0.02", "0.2"]),
    problem("1/(1+(230x-30)^2)", "peak", GG, "1/(1 + (230*x - 30)**2)", 0, 1,
            "0.01349248564946777269188547624864782", closed=["(atan(200) + atan(30))/230"], breaks=["3/23"]),
    problem("sech peaks", "peak", GG, "sech(20*(x - 0.2)) + sech(400*(x - 0.4)) + sech(8000*(x - 0.6))",
            0, 1, "0.163494943018637226181646397964678", closed=[_sech_peaks_closed()], breaks=["0.2", "0.4", "0.6"]),
    problem("sech peak 1/8000", "peak", GG, "sech(8000*(x - 0.6))", 0, 1,
            "0.0003926990816987241548078304229099379", closed=["(atan(sinh(8000*(1 - 0.6))) + atan(sinh(8000*0.6)))/8000"], breaks=["0.6"],
            note="the narrowest of the three sech peaks alone: a rule that misses it sees zero"),
    problem("pi/4 peak a=5", "peak", QUADPACK, "4**-5/((x - pi/4)**2 + 16**-5)", 0, 1,
            "3.135798709165306861414959877913208", closed=["atan((1 - pi/4)*4**5) + atan(pi/4*4**5)"], breaks=["pi/4"]),
    *with_and_without_points(
        "pi/4 peak a=10", "peak", QUADPACK, "4**-10/((x - pi/4)**2 + 16**-10)", 0, 1,
        "3.141586995409641271080174989082138", ["pi/4"], closed=["atan((1 - pi/4)*4**10) + atan(pi/4*4**10)"]),

    # Jumps and kinks
    problem("step 0.3", "jump/kink", GG, "1.0*(x >= 0.3)", 0, 1, "0.7", closed=["1 - 0.3"], breaks=["0.3"]),
    problem("step 1/sqrt2", "jump/kink", CLASSIC, "1.0*(x > 1/sqrt(2))", 0, 1,
            "0.292893218813452475599155637895151", closed=["1 - 1/sqrt(2)"], breaks=["1/sqrt(2)"]),
    *with_and_without_points(
        "floor(e^x)", "jump/kink", GG, "floor(exp(x))", 0, 3, "17.66438353924651497034012402929008", _steps(2, 21, "log({k})"),
        closed=["60 - log(factorial(20))"]),
    *with_and_without_points(
        "ramps and steps", "jump/kink", GG, "(x + 1)*(x < 1) + (7 - x)*(1 <= x)*(x <= 3) + 2*(x > 3)", 0, 5,
        "15.5", ["1", "3"], closed=["31/2"]),
    *with_and_without_points(
        "sin|exp pieces", "jump/kink", SCIPY, "sin(x)*(x < 2.5) + exp(-x)*(2.5 <= x)*(x <= 5)", 0, 10,
        "1.876490667171747042906395416511363", ["2.5", "5"], closed=["1 - cos(2.5) + exp(-2.5) - exp(-5)"]),
    problem("|x-1/3|", "jump/kink", CLASSIC, "abs(x - 1/3)", 0, 1,
            "0.2777777777777777777777777777777778", closed=["5/18"], breaks=["1/3"]),

    # End singularities
    problem("sqrt x", "end singularity", GG, "sqrt(x)", 0, 1, "0.6666666666666666666666666666666667", closed=["2/3"]),
    problem("x^1.5", "end singularity", GG, "x**1.5", 0, 1, "0.4", closed=["2/5"]),
    problem("1/sqrt x", "end singularity", GG, "1/sqrt(x)", 0, 1, "2.0", closed=["2"], breaks=_toward0(100)),
    problem("x^-0.9", "end singularity", CLASSIC, "x**-0.9", 0, 1, "10.0", closed=["10"], breaks=_toward0(500)),
    problem("x^-0.9 log x", "end singularity", QUADPACK, "-x**-0.9*log(x)", 0, 1, "100.0", closed=["100"],
            breaks=_toward0(500)),
    problem("log x", "end singularity", GG, "log(x)", 0, 1, "-1.0", closed=["-1"]),
    problem("log^2 x", "end singularity", BJL, "log(x)**2", 0, 1, "2.0", closed=["2"]),
    problem("log x/sqrt x", "end singularity", QUADPACK, "log(x)/sqrt(x)", 0, 1, "-4.0", closed=["-4"],
            breaks=_toward0(100)),
    problem("sqrt x log x", "end singularity", BJL, "sqrt(x)*log(x)", 0, 1, "-0.4444444444444444444444444444444444", closed=["-4/9"]),
    problem("log cos x", "end singularity", BJL, "log(cos(x))", 0, HALF_PI,
            "-1.088793045151798718101094825947187", closed=["-b*log(2) + clsin(2, pi - 2*b)/2"]),
    problem("sqrt tan x", "end singularity", BJL, "sqrt(tan(x))", 0, HALF_PI, "2.221441453428963961161662494419007",
            closed=["atan((tan(b) - 1)/sqrt(2*tan(b)))/sqrt(2)"
                    " + log((tan(b) - sqrt(2*tan(b)) + 1)/(tan(b) + sqrt(2*tan(b)) + 1))/(2*sqrt(2))"
                    " + pi/(2*sqrt(2))"],
            attainable=False,
            note="singular at pi/2, 6.1e-17 beyond b: the last double before b holds 1.8e-8 of the "
                 "integral, and extrapolation toward a singularity at b gives pi/sqrt(2), 1.6e-8 (7e-9 "
                 "relative) more than the integral up to b"),
    problem("sqrt(1-x^2)", "end singularity", BJL, "sqrt(1 - x**2)", 0, 1, "0.7853981633974483096156608458198757", closed=["pi/4"]),
    problem("sqrt x/sqrt(1-x^2)", "end singularity", BJL, "sqrt(x)/sqrt((1 - x)*(1 + x))", 0, 1, "1.198140234735592207439922492280324",
            closed=["2*sqrt(pi)*gamma(3/4)/gamma(1/4)",
                    "quad(lambda t: sqrt(1 - t)/sqrt(t*(2 - t)), [0] + toward0(100) + [1])"], numeric=False,
            note="singular at 1, where doubles are 1.1e-16 apart: the last one holds 1.5e-8 of the "
                 "integral, so subdivision alone stops short of 1e-10 and extrapolation must do the rest"),
    problem("Chebyshev weight", "end singularity", SCIPY, "1/((1 + x + 2**-1.5)*sqrt((1 - x)*(1 + x)))",
            -1, 1, "3.443977790045716145364493990422759",
            closed=["pi/sqrt((1 + 2**-1.5)**2 - 1)",
                    "quad(lambda t: (1/(t + 2**-1.5) + 1/(2 - t + 2**-1.5))/sqrt(t*(2 - t)),"
                    " [0] + toward0(100) + [1])"], numeric=False,
            note="singular at -1 and 1 (see sqrt x/sqrt(1-x^2))"),

    # Interior singularities
    *with_and_without_points(
        "x^3 log|..|", "interior singularity", QUADPACK, "x**3*log(abs((x**2 - 1)*(x**2 - 2)))", 0, 3,
        "52.74074838347144499772919972022998", ["1", "sqrt(2)"], closed=["61*log(2) + 77/4*log(7) - 27"]),
    *with_and_without_points(
        "log|x-c|", "interior singularity", CLASSIC, "log(abs(x - 1/sqrt(3)))", 0, 1,
        "-1.681132860008174651060166512619078", ["1/sqrt(3)"],
        closed=["1/sqrt(3)*log(1/sqrt(3)) + (1 - 1/sqrt(3))*log(1 - 1/sqrt(3)) - 1"]),
    *with_and_without_points(
        "1/sqrt|x-c|", "interior singularity", CLASSIC, "1/sqrt(abs(x - pi/4))", 0, 1,
        "2.698956601257724513140927150930285", ["pi/4"],
        note="the doubles next to the singularity hold 1.6e-8 of the integral: without points it must "
             "be found, or extrapolated toward",
        closed=["2*(sqrt(pi/4) + sqrt(1 - pi/4))",
                "quad(lambda t: 1/sqrt(abs(t)), [-pi/4] + around0(100) + [1 - pi/4])"], numeric=False),

    # Infinite intervals
    problem("e^-x", "infinite interval", CLASSIC, "exp(-x)", 0, INF, "1.0", closed=["1"]),
    problem("e^-x^2", "infinite interval", CLASSIC, "exp(-x*x)", -INF, INF, "1.772453850905516027298167483341145", closed=["sqrt(pi)"]),
    problem("1/(1+x^2)", "infinite interval", BJL, "1/(1 + x*x)", 0, INF, "1.570796326794896619231321691639751", closed=["pi/2"]),
    problem("x^-2", "infinite interval", CLASSIC, "1/(x*x)", 1, INF, "1.0", closed=["1"]),
    problem("e^-x log x", "infinite interval", SCIPY, "-exp(-x)*log(x)", 0, INF, "0.5772156649015328606065120900824024", closed=["euler"]),
    problem("e^-x/sqrt x", "infinite interval", BJL, "exp(-x)/sqrt(x)", 0, INF, "1.772453850905516027298167483341145", closed=["sqrt(pi)"],
            breaks=_toward0(100)),
    problem("e^-x^2/2", "infinite interval", BJL, "exp(-x*x/2)", 0, INF, "1.253314137315500251207882642405523", closed=["sqrt(pi/2)"]),
    problem("e^-x cos x", "infinite interval", BJL, "exp(-x)*cos(x)", 0, INF, "0.5", closed=["1/2"],
            weight=("cos", "1", "exp(-x)")),
    problem("log x/(1+100x^2)", "infinite interval", QUADPACK, "log(x)/(1 + 100*x*x)", 0, INF,
            "-0.3616892206207732406245023275130896", closed=["-pi*log(10)/20"]),
    problem("e^-4x sin 3x", "infinite interval", SCIPY, "exp(-4*x)*sin(3*x)", 0, INF, "0.12",
            closed=["3/25"], weight=("sin", "3", "exp(-4*x)")),
    problem("e^2.5x cos 2.3x", "infinite interval", SCIPY, "exp(2.5*x)*cos(2.3*x)", -INF, 0,
            "0.2166377816291161178509532062391681", closed=["2.5/(2.5**2 + 2.3**2)"], weight=("cos", "2.3", "exp(2.5*x)")),
    problem("2e^-3x reversed", "infinite interval", SCIPY, "2*exp(-3*x)", INF, 0, "-0.6666666666666666666666666666666667", closed=["-2/3"]),
]


def by_name(names: Sequence[str]) -> list[Problem]:
    """The problems named, in the battery's order; an unknown name is a KeyError."""
    known = {p.name for p in PROBLEMS}
    unknown = [n for n in names if n not in known]
    if unknown:
        raise KeyError(f"no problem named {', '.join(map(repr, unknown))}")
    return [p for p in PROBLEMS if p.name in names]


# The check: every reference recomputed with mpmath, by each closed form and by
# numerical integration over the breaks.

def _mp_namespace(p: Problem) -> dict[str, Any]:
    import mpmath  # type: ignore[import-untyped, unused-ignore]

    names = {k: getattr(mpmath, k) for k in dir(mpmath) if not k.startswith("_")}
    def toward0(digits: Any) -> list[Any]:
        return [mpmath.mpf(10) ** -k for k in range(int(digits), 0, -1)]

    def around0(digits: Any) -> list[Any]:
        return [-x for x in reversed(toward0(digits))] + [mpmath.mpf(0)] + toward0(digits)

    names.update(a=mpmath.mpf(p.a), b=mpmath.mpf(p.b), abs=abs, toward0=toward0, around0=around0)
    return names


def references(p: Problem) -> list[tuple[str, Any]]:
    """Each way of computing p's integral with mpmath, and its value, at the
    current mpmath precision."""
    import mpmath  # type: ignore[import-untyped, unused-ignore]

    names = _mp_namespace(p)
    ways = [(f"closed form {i + 1}", eval(_exact_literals(c), names))  # noqa: S307
            for i, c in enumerate(p.closed)]
    if p.numeric:
        f = eval(f"lambda x: {_exact_literals(p.expr)}", names)  # noqa: S307
        cuts = sorted(eval(_exact_literals(c), names) for c in p.mp_points)  # noqa: S307
        lo, hi = sorted([names["a"], names["b"]])
        nodes = [lo, *[c for c in cuts if lo < c < hi], hi]
        sign = 1 if p.a < p.b else -1
        methods = ["tanh-sinh"] if p.closed else ["tanh-sinh", "gauss-legendre"]
        for method in methods:
            value, error = mpmath.quad(f, nodes, method=method, error=True, maxdegree=10)
            ways.append((f"mpmath {method} (error {mpmath.nstr(error, 2)})", sign * value))
    return ways


def check(problems: Sequence[Problem], tolerance: float = 1e-25) -> int:
    """Print every reference that disagrees with mpmath, and return their number."""
    import mpmath  # type: ignore[import-untyped, unused-ignore]

    mpmath.mp.dps = 40
    bad = 0
    for p in problems:
        start = time.perf_counter()
        stated = mpmath.mpf(p.exact)
        faults = []
        ways = references(p)
        if len(ways) < 2:
            faults.append(f"only {len(ways)} way of computing it")
        for way, value in ways:
            if abs(value - stated) > tolerance * abs(value):
                faults.append(f"{way} gives {mpmath.nstr(value, 36)}")
        faults += _consistency(p)
        bad += bool(faults)
        status = "DISAGREE" if faults else "ok"
        print(f"{p.name:<22} {status:<8} {len(ways)} ways, {time.perf_counter() - start:6.2f} s")
        for fault in faults:
            print(f"    {fault}")
    print(f"\n{len(problems) - bad} of {len(problems)} references agree to {tolerance:g} relative")
    return bad


def _consistency(p: Problem) -> list[str]:
    """The NumPy and math forms of p's integrand agree."""
    lo, hi = sorted([p.a, p.b])
    if math.isinf(lo) and math.isinf(hi):
        xs = np.linspace(-30, 30, 61)
    elif math.isinf(hi):
        xs = lo + np.linspace(0.01, 30, 61)
    elif math.isinf(lo):
        xs = hi - np.linspace(0.01, 30, 61)
    else:
        xs = lo + (hi - lo) * (np.arange(1, 62) / 62)
    vector = p.f(xs)
    scalar = np.array([p.scalar(float(x)) for x in xs], dtype=float)
    faults = []
    if np.shape(vector) != xs.shape:
        faults.append(f"f returns shape {np.shape(vector)} for {xs.shape} nodes")
    elif not np.allclose(vector, scalar, rtol=1e-13, atol=1e-300):
        faults.append("the NumPy and the math forms of the integrand differ")
    return faults


def listing(problems: Sequence[Problem]) -> None:
    for p in problems:
        points = f", points {[round(x, 6) for x in p.points]}" if p.points else ""
        flag = "" if p.attainable else "  (not attainable at rtol 1e-10)"
        print(f"{p.name:<22} {p.kind:<21} {p.source:<20} {p.expr} on {p.interval}{points}{flag}")
    print(f"\n{len(problems)} problems")


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="recompute every reference with mpmath")
    parser.add_argument("--problems", nargs="+", metavar="NAME", help="only these problems")
    args = parser.parse_args(argv)
    problems = by_name(args.problems) if args.problems else PROBLEMS
    if args.check:
        return 1 if check(problems) else 0
    listing(problems)
    return 0


if __name__ == "__main__":
    sys.exit(main())
