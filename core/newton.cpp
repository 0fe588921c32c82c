// Classical Gauss-Legendre rule: Newton's method on P_n, evaluated by the
// three-term recurrence, for each non-negative root; the other half by symmetry.
#include <cmath>
#include <cstdint>

#include "after_fork.hpp"
#include "rule.hpp"

namespace kavrel {

void roots_legendre_brute(std::int32_t n, double* x, double* w) {
    if (n <= 0) return;
    const std::int32_t pairs = n / 2 + n % 2;  // ceil(n/2) without overflow at 2^31 - 1
    const double order = n;
#pragma omp parallel for schedule(static) default(none) shared(n, pairs, order, x, w) \
    if(detail::threads_usable())
    for (std::int32_t i = 0; i < pairs; ++i) {
        // Start near the (i + 1)-th largest root.
        double z = std::cos(((i + 0.75) * kPi) / (order + 0.5));
        double z_next;
        double derivative;
        for (;;) {
            double p = 1.0;       // P_j
            double p_prev = 0.0;  // P_(j-1)
            for (std::int64_t j = 1; j <= n; ++j) {
                const double dj = static_cast<double>(j);
                const double p_prev2 = p_prev;
                p_prev = p;
                p = ((dj + dj - 1) * z * p_prev - (dj - 1.0) * p_prev2) / dj;
            }
            derivative = (z * p - p_prev) * order / (z * z - 1);
            z_next = z - p / derivative;
            // A NaN step does not compare greater and ends the iteration too.
            if (!(std::fabs(z_next - z) > 1e-15)) break;
            z = z_next;
        }
        const double weight = 2.0 / (derivative * ((1 - z_next * z_next) * derivative));
        w[i] = weight;
        w[n - 1 - i] = weight;
        x[i] = -z_next;
        x[n - 1 - i] = z_next;
    }
}

}  // namespace kavrel
