// The floor of a whole rule as long as sin and cos are the platform's: one sin
// and two cos calls per mirror pair and four stores, nothing else, in the same
// parallel loop shape as the real computation.  As in the real formula, the
// sine is taken of a first angle and the cosines of a slightly different final
// one, so that the compiler cannot merge the sine with a cosine into one
// cheaper sincos call.
#include "floor.hpp"

#include <cmath>

extern "C" void floor_fill(std::uint64_t n, double* x, double* w) {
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

// The floor of the package's symmetric rule on [-1, 1]: per mirror pair one sin
// and one cos (of a slightly different angle: no sincos) and four stores, the
// upper half the negated lower half.  The same loop as the shared floor_sym.c.
extern "C" void floor_sym_fill(std::uint64_t n, double* x, double* w) {
    const std::uint64_t m = (n + 1) / 2;
    volatile double step_in_memory = 1.5 / static_cast<double>(m);
    const double step = step_in_memory;
#pragma omp parallel for schedule(static)
    for (std::uint64_t i = 0; i < m; ++i) {
        const double th = 1e-3 + step * static_cast<double>(i);
        const double s = std::sin(th);
        const double a = th + s * 1e-30;
        x[n - 1 - i] = std::cos(a);
        x[i] = -x[n - 1 - i];
        w[i] = s;
        w[n - 1 - i] = s;
    }
}

// The floor of a rule mapped to an interval: per mirror pair one sin of the
// first angle and one sincos of the final one (a node's distance from its end
// needs both), and four stores.
extern "C" void floor_mapped_fill(std::uint64_t n, double* x, double* w) {
    const std::uint64_t m = (n + 1) / 2;
    volatile double step_in_memory = 1.5 / static_cast<double>(m);
    const double step = step_in_memory;
#pragma omp parallel for schedule(static)
    for (std::uint64_t i = 0; i < m; ++i) {
        const double th = 1e-3 + step * static_cast<double>(i);
        const double s = std::sin(th);
        const double a = th + s * 1e-30;
        double sa, ca;
        ::sincos(a, &sa, &ca);
        x[n - 1 - i] = ca;
        x[i] = sa;
        w[i] = s;
        w[n - 1 - i] = s;
    }
}
