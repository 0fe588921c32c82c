/*
 * Instantiates the shared loop with fused multiply-add: 512 products or more go through bins.
 */
#include "exact_sum_terms.hpp"

namespace kavrel::detail {

void add_products_fma(ExactSum& sum, const double* w, const double* y, std::size_t count,
                      std::ptrdiff_t y_stride) {
    add_products_serial<true>(sum, w, y, count, y_stride);
}

}  // namespace kavrel::detail
