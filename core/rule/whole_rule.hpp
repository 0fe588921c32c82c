// Rules and slices of rules with a chosen kernel and piece size: for tests that
// compare every instruction-set path against the per-node definition, and for
// benchmarks that time the computation apart from the allocation.
#pragma once

#include <cstdint>
#include <utility>

#include <kavrel/rule.hpp>

#include "rule_kernel.hpp"

namespace kavrel::detail {

// Mirror pairs computed between two polls for a stop: about 0.3 ms of work.
inline constexpr std::uint64_t kPiecePairs = std::uint64_t{1} << 14;

// The kernel that rules use on this CPU.
MirrorKernel preferred_kernel();

// Throws std::invalid_argument, naming the bounds, unless 0 <= start <= stop <= n.
void check_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop);

// Fills the destination, whose bounds the caller has checked, in one parallel
// region, `piece` mirror pairs at a time.
void fill_slice(MirrorKernel kernel, const Destination& to, std::uint64_t piece = kPiecePairs,
                const StopCheck& stop_requested = {});

// The whole rule into x[0..n-1] and w[0..n-1].
void fill_rule(MirrorKernel kernel, std::uint64_t n, double* x, double* w,
               Nodes nodes = Nodes::reflected);

// The most doubles one vector (or one NumPy array) holds here.
inline constexpr std::uint64_t kLargestVector = (std::uint64_t{1} << 60) - 1;

// A whole rule in buffers of its own, mapped by `map` as it is written.
std::pair<RuleVector, RuleVector> roots_legendre_with(MirrorKernel kernel, std::uint64_t n,
                                                      Nodes nodes = Nodes::reflected,
                                                      const StopCheck& stop_requested = {},
                                                      const IntervalMap& map = {});

}  // namespace kavrel::detail
