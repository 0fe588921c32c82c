// Whole rules with a chosen kernel: for tests that compare every instruction-set
// path against the per-node definition, and for benchmarks that time the
// computation apart from the allocation.
#pragma once

#include <cstdint>
#include <utility>

#include "rule.hpp"
#include "rule_kernel.hpp"

namespace kavrel::detail {

// Writes the n-point rule to x[0..n-1] and w[0..n-1] with one parallel region.
void fill_rule(MirrorKernel kernel, std::uint64_t n, double* x, double* w);

std::pair<RuleVector, RuleVector> roots_legendre_with(MirrorKernel kernel, std::uint64_t n);

}  // namespace kavrel::detail
