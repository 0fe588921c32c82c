#include "quad/extrapolation.hpp"

#include <cmath>
#include <limits>

namespace kavrel::detail {

Limit epsilon_limit(const std::vector<double>& terms) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Limit best{terms.empty() ? 0.0 : terms.back(), kInf};
    // The columns e_k of the table, each one entry shorter than the one before:
    // e_{k+1}[j] = e_{k-1}[j+1] + 1 / (e_k[j+1] - e_k[j]), with e_{-1} = 0 and
    // e_0 the terms.  Only even columns estimate the limit.
    std::vector<double> before(terms.size() + 1, 0.0), column = terms, next;
    for (int k = 0; column.size() >= 3 || k == 0; ++k) {
        if (k % 2 == 0 && column.size() >= 3) {
            // The newest entries of the column, and how much they still move.
            const std::size_t m = column.size();
            const double value = column[m - 1];
            const double error = std::fabs(value - column[m - 2]) + std::fabs(column[m - 2] - column[m - 3]);
            if (std::isfinite(value) && error < best.error) best = {value, error};
        }
        if (column.size() < 2) break;
        next.assign(column.size() - 1, 0.0);
        bool singular = false;
        for (std::size_t j = 0; j + 1 < column.size(); ++j) {
            const double step = column[j + 1] - column[j];
            // Two equal neighbours: the column has converged, or rounding has
            // taken over; nothing beyond it is meaningful.
            if (step == 0.0 || !std::isfinite(step) ||
                std::fabs(step) <= 4 * std::numeric_limits<double>::epsilon() * std::fabs(column[j + 1])) {
                singular = true;
                break;
            }
            next[j] = before[j + 1] + 1.0 / step;
        }
        if (singular) break;
        before = std::move(column);
        column = std::move(next);
        next = {};
    }
    return best;
}

}  // namespace kavrel::detail
