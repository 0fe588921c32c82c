/*
 * Checks the arguments, then takes the node from the tables or the formula, reflecting it when it
 * lies past the middle.
 */
#include <stdexcept>
#include <string>

#include "asymptotic.hpp"
#include <kavrel/rule.hpp>
#include "tables.hpp"

namespace kavrel {

QuadPair GLPair(std::uint64_t n, std::uint64_t k) {
    if (n == 0 || k == 0 || k > n)
        throw std::invalid_argument("GLPair(n=" + std::to_string(n) + ", k=" + std::to_string(k) +
                                    ") is outside the domain n >= 1, 1 <= k <= n");
    if (n <= detail::kMaxTabulatedOrder) return detail::TablePair(n, k);
    // k <= ceil(n/2), written so that it cannot overflow near 2^64.
    if (k - 1 <= n - k) return detail::GLPairS(n, k);
    // With n = 101, k = 51 passes above (50 <= 50), while k = 101 reflects node 1.
    const QuadPair mirror = detail::GLPairS(n, n - k + 1);
    return {kPi - mirror.theta, mirror.weight};
}

}  // namespace kavrel
