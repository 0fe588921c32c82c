/*
 * Computes one node in scalar arithmetic, choosing table or series for its zero before the shared
 * formula.
 */
#include "asymptotic.hpp"

#include <cmath>

#include "tables.hpp"

namespace kavrel::detail {

QuadPair GLPairS(std::uint64_t n, std::uint64_t k) {
    const double w = order_scale(n);
    double nu;
    double b;
    if (k - 1 < 20) {  // unsigned: k = 0 wraps and takes the series
        nu = JZ[k - 1];
        b = J1[k - 1];
    } else {
        const double f = static_cast<double>(k) - 0.25;
        nu = bessel_zero_series(f);
        // At k = 21 the zero already comes from the series (f = 20.75), but J1^2 is still
        // tabulated.
        b = k == 21 ? J1[20] : j1_squared_series(f);
    }
    const double theta0 = w * nu;
    QuadPair p;
    node_from_zero(w, nu, b, theta0, corrections(theta0), std::sin(theta0), p.theta, p.weight);
    return p;
}

}  // namespace kavrel::detail
