// Whole rules with a chosen kernel, for tests that compare every instruction-set
// path against the per-node definition.
#pragma once

#include <cstdint>
#include <utility>

#include "rule.hpp"
#include "rule_kernel.hpp"

namespace kavrel::detail {

std::pair<RuleVector, RuleVector> roots_legendre_with(MirrorKernel kernel, std::uint64_t n);

}  // namespace kavrel::detail
