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

// Positions [start, stop) of the n-point rule: position i goes to x[i - start]
// and w[i - start], in the form `nodes`, mapped by `map` as it is written.
struct Destination {
    std::uint64_t n;
    std::uint64_t start;
    std::uint64_t stop;
    double* x;
    double* w;
    Nodes nodes;
    Affine map = {};
};

// Writes one node at an offset of the destination.
inline void put(const Destination& to, std::uint64_t at, double node, double weight) {
    if (to.map.identity) {
        to.x[at] = node;
        to.w[at] = weight;
    } else {
        to.x[at] = node * to.map.half + to.map.mid;
        to.w[at] = weight * to.map.half;
    }
}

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
