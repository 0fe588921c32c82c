// Whole-rule kernels for orders above 100.
//
// A kernel fills the mirror pairs k_begin <= k < k_end (1-based lower-half
// indices, k <= ceil(n/2)) of the n-point rule: node k at position n - k with
// x = cos(theta), and its reflection, node n + 1 - k, at position k - 1 with
// x = cos(pi - theta) and the same weight.  The centre of an odd order is one
// position and is written once.  Every kernel gives the very bits of GLPair and
// QuadPair::x(): the formula is evaluated once per pair, for a block of
// consecutive pairs at a time, with each lane of a SIMD vector doing the scalar
// operations in the scalar order.  Only sin and cos stay scalar: they are the
// platform's, and the result must match them bit for bit.
#pragma once

#include <cstdint>

namespace kavrel::detail {

using MirrorKernel = void (*)(std::uint64_t n, std::uint64_t k_begin, std::uint64_t k_end,
                              double* x, double* w);

struct NamedKernel {
    const char* name;
    MirrorKernel fill;
};

// One kernel per instruction set, each in a translation unit of its own so that
// only that unit is compiled for the wider instructions.
void mirror_pairs_portable(std::uint64_t n, std::uint64_t k_begin, std::uint64_t k_end,
                           double* x, double* w);
void mirror_pairs_avx2(std::uint64_t n, std::uint64_t k_begin, std::uint64_t k_end,
                       double* x, double* w);
void mirror_pairs_avx512(std::uint64_t n, std::uint64_t k_begin, std::uint64_t k_end,
                         double* x, double* w);

// The kernels this CPU can run, the preferred first; the last is always the
// portable one.
int usable_kernels(NamedKernel (&out)[3]);

}  // namespace kavrel::detail
