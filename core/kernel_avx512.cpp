/*
 * Hands the range k_begin to k_end to the shared mirror-pair template, instantiated with 8 and 2.
 */
#include "mirror_pairs.hpp"
#include "rule_kernel.hpp"

namespace kavrel::detail {

void mirror_pairs_avx512(std::uint64_t n, std::uint64_t k_begin, std::uint64_t k_end, double* x,
                    double* w) {
    fill_mirror_pairs<8, 2>(n, k_begin, k_end, x, w);
}

}  // namespace kavrel::detail
