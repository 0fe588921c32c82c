/*
 * Runs the shared pair loop with two vectors of two doubles, four pairs per block.
 */
#include "mirror_pairs.hpp"
#include "rule_kernel.hpp"

namespace kavrel::detail {

void mirror_pairs_portable(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end) {
    fill_mirror_pairs<2, 2>(to, k_begin, k_end);
}

}  // namespace kavrel::detail
