// Constant-time Gauss-Legendre nodes from the zeros of the Bessel function J0.
//
// For node k of an order n above 100 (lower half, theta <= pi/2), with
// w = 1/(n + 1/2), nu the k-th zero of J0 and B = J1(nu)^2:
//     theta0 = w nu,  x = theta0^2,  r = nu / sin(theta0),  g = w^2 r,  q = g^2
//     theta  = w (nu + theta0 g (C0 + q C1 + q^2 C2))
//     weight = 2w / (B r (1 + q W0 + q^2 W1 + q^3 W2))
// where C0..C2 and W0..W2 are fixed correction polynomials in x.  The first 20
// zeros and 21 values of J1^2 are tabulated; beyond them McMahon's expansion of
// the zero and the matching expansion of J1^2 take over.  The result is within
// 3 ulp of the exact angle and 5 ulp of the exact weight.
//
// Every step is written so that each operation is rounded on its own in a fixed
// order.  The arithmetic is a template over the value type, so the same code
// serves single nodes (double) and blocks of consecutive nodes (SIMD vectors of
// doubles), with identical bits in every lane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include <kavrel/quad_pair.hpp>

namespace kavrel::detail {

// McMahon's expansion nu = beta + sum_i JZSeries[i] / beta^(2i+1), beta = pi (k - 1/4).
inline constexpr double JZSeries[9] = {
    0.125, -0.08072916666666667, 0.24602864583333334, -1.824438767206101,
    25.336414797343906, -567.6444121351834, 18690.476528232066,
    -849353.5802991488, 50922546.24022268,
};

// J1(nu)^2 = 2/(pi^2 f) + sum_i J1Series[i] / f^(2i+5), f = k - 1/4.
inline constexpr double kTwoOverPiSquared = 0.20264236728467555;
inline constexpr double J1Series[8] = {
    -0.00030338042971129027, 0.0001989243642459693, -0.00022896990277211166,
    0.0004337107191307463, -0.001236323497271754, 0.0049610142326888314,
    -0.026683739370232377, 0.18539539820634562,
};

// Correction polynomials in x = theta0^2, lowest power first.  They are fitted
// values, deliberately not rounded to the nearby simple fractions.
inline constexpr double ThetaCorr0[7] = {
    -0.0416666666666663, 0.004166666666651934, -0.00014880952371390914,
    2.7557316896206124e-06, -3.1314865463599204e-08, 2.4072468586433013e-10,
    -1.2905299627428051e-12,
};
inline constexpr double ThetaCorr1[7] = {
    0.008159722217729322, -0.002090222483878529, 0.00028211688605756045,
    -2.53300326008232e-05, 1.6196925945383627e-06, -7.530367713737693e-08,
    2.20639421781871e-09,
};
inline constexpr double ThetaCorr2[7] = {
    -0.004160121656202043, 0.0012865419854284513, -0.0002513952932839659,
    4.184981003295046e-05, -5.677978413568331e-06, 5.558453302237962e-07,
    -2.9705822537552623e-08,
};
inline constexpr double WeightCorr0[10] = {
    0.08333333333333333, -0.0305555555555553, 0.004365079365075981,
    -0.0003262786595944122, 1.4964459362502864e-05, -4.639686475532213e-07,
    1.037560669279168e-08, -1.752577007354238e-10, 2.3036572686037738e-12,
    -2.2090286104461664e-14,
};
inline constexpr double WeightCorr1[9] = {
    -0.011111111111121492, 0.002689594356947297, -0.00040729718561133575,
    4.659695306949684e-05, -3.818179186800454e-06, 2.1148388068594716e-07,
    -7.129128572336422e-09, 7.676435450698932e-11, 3.631174121526548e-12,
};
inline constexpr double WeightCorr2[9] = {
    0.006569664899264848, -9.479693089585773e-05, -0.00010564605025407614,
    -4.228880592829212e-05, 2.0055932639645834e-05, -3.9793331651913525e-06,
    5.088983472886716e-07, -4.386471225202067e-08, 2.018267912567033e-09,
};

// The arithmetic below has internal linkage on purpose: the kernel units compile
// it for wider instruction sets, and no copy of it may be shared between units.
namespace {

// Horner's rule from the highest coefficient, written out as straight-line code
// so that independent polynomials can be interleaved by the compiler.
template <class V, std::size_t N, std::size_t... I>
inline V horner_steps(const double (&c)[N], V v, std::index_sequence<I...>) {
    V p = V{} + c[N - 1];
    ((p = p * v + c[N - 2 - I]), ...);
    return p;
}

template <class V, std::size_t N>
inline V horner(const double (&c)[N], V v) {
    return horner_steps(c, v, std::make_index_sequence<N - 1>{});
}

// w = 1/(n + 1/2); n is rounded to the nearest double first (all 64 bits count).
inline double order_scale(std::uint64_t n) { return 1.0 / (static_cast<double>(n) + 0.5); }

// k-th zero of J0 from McMahon's expansion, f = k - 1/4.
template <class V>
inline V bessel_zero_series(V f) {
    const V beta = kPi * f;
    const V t = 1.0 / beta;
    const V h = t * t;
    return horner(JZSeries, h) * t + beta;
}

// J1^2 at the k-th zero of J0, f = k - 1/4.
template <class V>
inline V j1_squared_series(V f) {
    const V u = 1.0 / f;
    const V l = u * u;
    return ((l * l) * horner(J1Series, l) + kTwoOverPiSquared) * u;
}

// Everything that does not need sin(theta0): the six correction polynomials
// depend on x = theta0^2 alone, so they are ready before the sine is.
template <class V>
struct Corrections {
    V c0, c1, c2;  // angle
    V w0, w1, w2;  // weight
};

template <class V>
inline Corrections<V> corrections(V theta0) {
    const V x = theta0 * theta0;
    // The six Horner recurrences advance side by side, each still from its own
    // highest coefficient down: independent steps that can overlap.
    const double* const coefficients[6] = {ThetaCorr0,  ThetaCorr1,  ThetaCorr2,
                                           WeightCorr0, WeightCorr1, WeightCorr2};
    constexpr int kDegree[6] = {6, 6, 6, 9, 8, 8};
    static_assert(std::size(ThetaCorr0) == 7 && std::size(ThetaCorr1) == 7 &&
                  std::size(ThetaCorr2) == 7 && std::size(WeightCorr0) == 10 &&
                  std::size(WeightCorr1) == 9 && std::size(WeightCorr2) == 9);
    V p[6];
    for (int i = 0; i < 6; ++i) p[i] = V{} + coefficients[i][kDegree[i]];
#pragma GCC unroll 9
    for (int power = 8; power >= 0; --power)
#pragma GCC unroll 6
        for (int i = 0; i < 6; ++i)
            if (power < kDegree[i]) p[i] = p[i] * x + coefficients[i][power];
    return {p[0], p[1], p[2], p[3], p[4], p[5]};
}

// The rest of the formula once sin(theta0) is known; theta0 = w * nu.
template <class V>
inline void node_from_zero(double w, V nu, V b, V theta0, const Corrections<V>& p, V sin_theta0,
                           V& theta, V& weight) {
    const V r = nu / sin_theta0;
    const V g = (w * w) * r;
    const V q = g * g;
    const V a = p.c1 + p.c2 * q;
    const V s = a * q + p.c0;
    theta = ((theta0 * g) * s + nu) * w;
    const V c = b * r;
    const V e = p.w1 + p.w2 * q;
    const V t = p.w0 + e * q;
    weight = (w + w) / (c + t * (q * c));
}

}  // namespace

// Node k of order n, for n > 100 and 1 <= k <= ceil(n/2).  Any other k reads
// nothing out of bounds but gives meaningless values.
QuadPair GLPairS(std::uint64_t n, std::uint64_t k);

}  // namespace kavrel::detail
