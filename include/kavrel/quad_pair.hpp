// One node of a Gauss-Legendre rule in angle form.
//
// A rule of order n has nodes x_k = cos(theta_k), k = 1..n, with theta strictly
// increasing in k (k = 1 is the node nearest x = +1).  Nodes past the middle of a
// rule are reflections of nodes before it: node n + 1 - k has the angle
// kPi - theta_k, rounded once, and the very same weight.
#pragma once

#include <cmath>

namespace kavrel {

// The doubles nearest pi and pi/2; every reflection subtracts from kPi.
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;

struct QuadPair {
    double theta = 0.0;   // radians, in (0, pi) for every node of a rule
    double weight = 0.0;

    QuadPair() = default;
    constexpr QuadPair(double theta_, double weight_) : theta(theta_), weight(weight_) {}

    // The abscissa.  Note x() of the stored pi/2 is 6.123233995736766e-17, not 0.
    double x() const { return std::cos(theta); }
};

}  // namespace kavrel
