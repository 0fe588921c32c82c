// Classical Gauss-Legendre rule: Newton's method on P_n, evaluated by the
// three-term recurrence, for each non-negative root; the other half by symmetry.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <kavrel/rule.hpp>

#include "runtime/cooperative.hpp"

namespace kavrel {
namespace {

// Recurrence steps between two polls for a stop: a few milliseconds.
constexpr std::int64_t kStepsBetweenPolls = std::int64_t{1} << 20;

}  // namespace

void roots_legendre_brute(std::int32_t n, double* x, double* w) { roots_legendre_brute(n, x, w, {}); }

void roots_legendre_brute(std::int32_t n, double* x, double* w, const StopCheck& stop_requested) {
    if (n <= 0) return;
    const std::int32_t pairs = n / 2 + n % 2;  // ceil(n/2) without overflow at 2^31 - 1
    const double order = n;
    // A root costs O(n) per Newton step: threads pay off from a few pairs on,
    // unless the order is tiny.
    const std::uint64_t serial_below = n < 64 ? ~std::uint64_t{0} : 2;
    detail::cooperative_for(static_cast<std::uint64_t>(pairs), serial_below, stop_requested,
                            [&](std::uint64_t begin, std::uint64_t end, const detail::Poll& poll) {
        for (auto i = static_cast<std::int32_t>(begin); i < static_cast<std::int32_t>(end); ++i) {
            // Start near the (i + 1)-th largest root.
            double z = std::cos(((i + 0.75) * kPi) / (order + 0.5));
            double z_next;
            double derivative;
            for (;;) {
                double p = 1.0;       // P_j
                double p_prev = 0.0;  // P_(j-1)
                // The recurrence in stretches, so that a stop is seen even while
                // a single root of a huge order is being refined.
                for (std::int64_t from = 1; from <= n; from += kStepsBetweenPolls) {
                    const std::int64_t to = std::min<std::int64_t>(n, from + kStepsBetweenPolls - 1);
                    for (std::int64_t j = from; j <= to; ++j) {
                        const double dj = static_cast<double>(j);
                        const double p_prev2 = p_prev;
                        p_prev = p;
                        p = ((dj + dj - 1) * z * p_prev - (dj - 1.0) * p_prev2) / dj;
                    }
                    if (poll()) return;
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
    });
}

}  // namespace kavrel
