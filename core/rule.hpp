// Gauss-Legendre rules of any order.
//
// GLPair(n, k) gives node k (1-based, angle increasing with k) of the n-point
// rule: orders up to 100 from stored tables, larger orders in constant time from
// an asymptotic formula in the zeros of J0 (within 3 ulp in the angle, 5 ulp in
// the weight).  Nodes past the middle of a rule are exact reflections
// (pi - theta, same weight) of nodes before it.
//
// roots_legendre(n) fills a whole rule in O(n) with one parallel loop; position i
// holds node k = n - i, so the abscissae ascend.  roots_legendre_brute is the
// classical O(n^2) Newton solver, kept as an independent reference.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "quad_pair.hpp"
#include "rule_allocator.hpp"

namespace kavrel {

// Node k of the n-point rule.  Throws std::invalid_argument unless
// n >= 1 and 1 <= k <= n.
QuadPair GLPair(std::uint64_t n, std::uint64_t k);

using RuleVector = std::vector<double, RuleAllocator<double>>;

// The n-point rule as (abscissae, weights).  Position i holds GLPair(n, n - i)
// with x = cos(theta); the result does not depend on the number of threads.
// Throws std::length_error for n > 2^60 - 1 and std::bad_alloc when the buffers
// cannot be allocated; nothing leaks and no partial result is returned.
std::pair<RuleVector, RuleVector> roots_legendre(std::uint64_t n);

// The n-point rule by Newton's method on the three-term recurrence, written to
// x[0..n-1] and w[0..n-1] (abscissae ascending, exact mirror images).  n <= 0
// writes nothing.
void roots_legendre_brute(std::int32_t n, double* x, double* w);

}  // namespace kavrel
