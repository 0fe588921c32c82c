// The floor of a whole rule as long as sin and cos are the platform's: one sin
// and two cos calls per mirror pair and four stores, nothing else, in the same
// parallel loop shape as the real computation.  As in the real formula, the
// sine is taken of a first angle and the cosines of a slightly different final
// one, so that the compiler cannot merge the sine with a cosine into one
// cheaper sincos call.
#include "floor.hpp"

#include <cmath>

void floor_fill(std::uint64_t n, double* x, double* w) {
    const std::uint64_t pairs = n / 2;
    const double scale = 3.141592653589793 / (static_cast<double>(n) + 0.5);
#pragma omp parallel for schedule(static)
    for (std::uint64_t k = 1; k <= pairs; ++k) {
        const double theta0 = (static_cast<double>(k) - 0.25) * scale;
        const double theta = theta0 * (1.0 + 1e-9);
        const double s = std::sin(theta0);
        x[n - k] = std::cos(theta);
        x[k - 1] = std::cos(3.141592653589793 - theta);
        w[n - k] = s;
        w[k - 1] = s;
    }
}
