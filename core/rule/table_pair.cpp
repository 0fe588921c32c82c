/*
 * Looks up the angle and weight of node k in rows that store one half of a rule, innermost node
 * first; the other half takes pi minus the angle.
 */
#include "tables.hpp"

namespace kavrel::detail {

QuadPair TablePair(std::uint64_t n, std::uint64_t k) {
    const std::uint64_t i = k - 1;
    if (n % 2 == 1) {
        const std::uint64_t m = (n - 1) / 2;
        // Returning here keeps n = 1, where m is 0, from wrapping the row index m - 1.
        if (i == m) return {kHalfPi, centre_weight(n)};
        if (i < m) return {OddThetaZeros[m - 1][m - k], OddWeights[m - 1][m - k]};
        const std::uint64_t j = k - m - 2;  // entry of the mirror node n + 1 - k
        return {kPi - OddThetaZeros[m - 1][j], OddWeights[m - 1][j]};
    }
    const std::uint64_t m = n / 2;
    if (i < m) return {EvenThetaZeros[m - 1][m - k], EvenWeights[m - 1][m - k]};
    // For n = 4, k = 4 gives j = 1, the entry k = 1 reads.
    const std::uint64_t j = k - m - 1;
    return {kPi - EvenThetaZeros[m - 1][j], EvenWeights[m - 1][j]};
}

}  // namespace kavrel::detail
