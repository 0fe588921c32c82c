/*
 * Sums products exactly in AVX2 vectors with fused multiply-add.
 */
#include "exact_sum_vector.hpp"

namespace kavrel::detail {

void add_products_avx2(ExactSum& sum, const double* w, const double* y, std::size_t count,
                          std::ptrdiff_t y_stride) {
    // Four lanes make blocks of 32 products.
    add_products_vector<4>(sum, w, y, count, y_stride);
}

}  // namespace kavrel::detail
