// Whole-rule kernels for orders above 100.
//
// A kernel computes the mirror pairs k_begin <= k < k_end (1-based lower-half
// indices, k <= ceil(n/2)) of the n-point rule and writes those of their two
// positions that lie in its destination: node k at position n - k, and its
// reflection, node n + 1 - k, at position k - 1, with the same weight.  The
// centre of an odd order is one position.  Every kernel gives the very bits of
// GLPair and QuadPair::x(): the formula is evaluated once per pair, for a block
// of consecutive pairs at a time, with each lane of a SIMD vector doing the
// scalar operations in the scalar order.  Only sin and cos stay scalar: they are
// the platform's, and the result must match them bit for bit.
#pragma once

#include <cstdint>

#include <kavrel/rule.hpp>

namespace kavrel::detail {

// The affine map of [-1, 1] onto an interval [a, b]: x * half + mid, w * half.
struct Affine {
    double half = 1.0;
    double mid = 0.0;
    bool identity = true;  // [-1, 1] itself: the values are left untouched
};

// The map onto [a, b]; throws std::invalid_argument unless a, b and b - a are
// finite.
Affine affine_map(double a, double b);

// A run of positions [start, stop) of a rule: position i goes to x[i - start]
// and w[i - start].
struct Run {
    std::uint64_t start = 0;
    std::uint64_t stop = 0;
    double* x = nullptr;
    double* w = nullptr;
};

// Where a kernel writes: positions [start, stop) of the n-point rule, and
// optionally a second run, in the form `nodes`, mapped by `map` as they are
// written.  A run and its mirror image, held together, are computed a pair of
// nodes at a time.
struct Destination {
    std::uint64_t n;
    std::uint64_t start;
    std::uint64_t stop;
    double* x;
    double* w;
    Nodes nodes;
    Affine map = {};
    Run second = {};
};

// The place of one node, or none (null pointers).
struct Place {
    double* x;
    double* w;
};

// The helpers below have internal linkage: the kernel units include them
// compiled for wider instruction sets, and an inline function with external
// linkage from such a unit could be the copy the linker keeps for every caller.
namespace {

inline bool holds(const Run& run, std::uint64_t i) { return i - run.start < run.stop - run.start; }  // unsigned: wraps below start

inline Run first_run(const Destination& to) { return {to.start, to.stop, to.x, to.w}; }

inline Place place_of(const Destination& to, std::uint64_t i) {
    if (i - to.start < to.stop - to.start) return {to.x + (i - to.start), to.w + (i - to.start)};
    if (holds(to.second, i)) return {to.second.x + (i - to.second.start), to.second.w + (i - to.second.start)};
    return {nullptr, nullptr};
}

// Whether one run of the destination holds all positions [first, last].
inline bool same_run(const Destination& to, std::uint64_t first, std::uint64_t last) {
    for (const Run& run : {first_run(to), to.second})
        if (holds(run, first) && holds(run, last)) return true;
    return false;
}

// One node into its place; kMapped says whether the map is other than the
// identity, which a kernel decides once per call rather than per node.
template <bool kMapped>
inline void put_node(const Affine& map, Place at, double node, double weight) {
    if constexpr (kMapped) {
        *at.x = node * map.half + map.mid;
        *at.w = weight * map.half;
    } else {
        *at.x = node;
        *at.w = weight;
    }
}

inline void put(const Affine& map, Place at, double node, double weight) {
    if (map.identity)
        put_node<false>(map, at, node, weight);
    else
        put_node<true>(map, at, node, weight);
}

}  // namespace

using MirrorKernel = void (*)(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);

struct NamedKernel {
    const char* name;
    MirrorKernel fill;
};

// One kernel per instruction set, each in a translation unit of its own so that
// only that unit is compiled for the wider instructions.
void mirror_pairs_portable(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);
void mirror_pairs_avx2(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);
void mirror_pairs_avx512(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);

// The kernels this CPU can run, the preferred first; the last is always the
// portable one.
int usable_kernels(NamedKernel (&out)[3]);

}  // namespace kavrel::detail
