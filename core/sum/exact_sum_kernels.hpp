// The loops that add products to an exact sum, one per instruction set.  Every
// one gives the same sum, limb for limb; they differ only in speed.
#pragma once

#include <cstddef>

#include <kavrel/exact_sum.hpp>

namespace kavrel::detail {

using ExactSumKernel = void (*)(ExactSum& sum, const double* w, const double* y, std::size_t count,
                                std::ptrdiff_t y_stride);

struct NamedExactSumKernel {
    const char* name;
    ExactSumKernel add;
};

// The kernels this CPU can run, the preferred first; the last is always the
// portable one.
int usable_exact_sum_kernels(NamedExactSumKernel (&out)[3]);

// add_products with a given kernel: long batches are shared among threads.
void add_products_with(ExactSumKernel kernel, ExactSum& sum, const double* w, const double* y,
                       std::size_t count, std::ptrdiff_t y_stride);

}  // namespace kavrel::detail
