// Gauss-Legendre rules of any order.
//
// GLPair(n, k) gives node k (1-based, angle increasing with k) of the n-point
// rule: orders up to 100 from stored tables, larger orders in constant time from
// an asymptotic formula in the zeros of J0.  Nodes past the middle of a rule are
// exact reflections (pi - theta, same weight) of nodes before it.
#pragma once

#include <cstdint>

#include "quad_pair.hpp"

namespace kavrel {

// Node k of the n-point rule.  Throws std::invalid_argument unless
// n >= 1 and 1 <= k <= n.
QuadPair GLPair(std::uint64_t n, std::uint64_t k);

}  // namespace kavrel
