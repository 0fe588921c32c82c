// The body shared by the whole-rule kernels; included only by the kernel_*.cpp
// units, each compiled for one instruction set.  Everything here has internal
// linkage: an inline function with external linkage compiled for AVX-512 in one
// unit could otherwise be picked by the linker for callers on any CPU.
//
// The formula is a long chain of dependent operations (Horner steps, four
// divisions), so a block of pairs is spread over more than one hardware vector:
// their independent instructions interleave and hide part of that latency.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "asymptotic.hpp"
#include "rule_kernel.hpp"

namespace kavrel::detail {
namespace {

// Width * Count consecutive pairs, held in Count hardware vectors of Width
// doubles.  Every operation is the element-wise IEEE operation, lane by lane.
template <int Width, int Count>
struct Block {
    typedef double Hardware __attribute__((vector_size(Width * sizeof(double))));
    static constexpr int kWidth = Width;
    static constexpr int kCount = Count;
    static constexpr int kLanes = Width * Count;
    Hardware v[Count];
};

#define KAVREL_BLOCK_OPERATOR(OP)                                                          \
    template <int W, int C>                                                                \
    inline Block<W, C> operator OP(const Block<W, C>& a, const Block<W, C>& b) {           \
        Block<W, C> r;                                                                     \
        for (int i = 0; i < C; ++i) r.v[i] = a.v[i] OP b.v[i];                             \
        return r;                                                                          \
    }                                                                                      \
    template <int W, int C>                                                                \
    inline Block<W, C> operator OP(const Block<W, C>& a, double b) {                       \
        Block<W, C> r;                                                                     \
        for (int i = 0; i < C; ++i) r.v[i] = a.v[i] OP b;                                  \
        return r;                                                                          \
    }                                                                                      \
    template <int W, int C>                                                                \
    inline Block<W, C> operator OP(double a, const Block<W, C>& b) {                       \
        Block<W, C> r;                                                                     \
        for (int i = 0; i < C; ++i) r.v[i] = a OP b.v[i];                                  \
        return r;                                                                          \
    }
KAVREL_BLOCK_OPERATOR(+)
KAVREL_BLOCK_OPERATOR(-)
KAVREL_BLOCK_OPERATOR(*)
KAVREL_BLOCK_OPERATOR(/)
#undef KAVREL_BLOCK_OPERATOR

// One hardware vector at a time: copying the whole block at once makes GCC
// shuffle it through general registers.
template <class B>
inline B load_block(const double* lanes) {
    B b;
    for (int i = 0; i < B::kCount; ++i) std::memcpy(&b.v[i], lanes + i * B::kWidth, sizeof b.v[i]);
    return b;
}

template <class B>
inline void store_block(double* lanes, const B& b) {
    for (int i = 0; i < B::kCount; ++i) std::memcpy(lanes + i * B::kWidth, &b.v[i], sizeof b.v[i]);
}

// Node k and its mirror, node n + 1 - k, into their places; a node whose place
// is empty lies outside the destination.  The centre of an odd order has no
// mirror.
template <Nodes kNodes, bool kMapped>
inline void store_pair(const IntervalMap& map, Place lower, Place upper, bool centre, double theta,
                       double weight) {
    const bool has_lower = lower.x != nullptr;
    const bool has_upper = upper.x != nullptr && !centre;
    if constexpr (kMapped) {
        // On [a, b] node k lies nearer b, its mirror nearer a, both at the same
        // distance 1 - cos(theta) from their end.
        const double scaled = weight * map.half;
        if (centre) {
            if (has_lower) put(lower, inside(map, map.mid), scaled);
            return;
        }
        double sin_theta, cos_theta;
        sin_cos(theta, sin_theta, cos_theta);
        const double span = one_minus_cos(sin_theta, cos_theta);
        if (has_lower) put(lower, from_b(map, span), scaled);
        if (has_upper) put(upper, from_a(map, span), scaled);
    } else if constexpr (kNodes == Nodes::angles) {
        if (has_lower) put(lower, theta, weight);
        if (has_upper) put(upper, kPi - theta, weight);
    } else if constexpr (kNodes == Nodes::symmetric) {
        if (centre) {
            if (has_lower) put(lower, 0.0, weight);
            return;
        }
        // One cosine serves both nodes of the pair.
        const double x = std::cos(theta);
        if (has_lower) put(lower, x, weight);
        if (has_upper) put(upper, -x, weight);
    } else {
        if (has_lower) put(lower, std::cos(theta), weight);
        if (has_upper) put(upper, std::cos(kPi - theta), weight);
    }
}

// Node k at position n - k, its mirror at position k - 1.
template <Nodes kNodes, bool kMapped>
inline void store_pair(const Destination& to, std::uint64_t k, double theta, double weight) {
    store_pair<kNodes, kMapped>(to.map, place_of(to, to.n - k), place_of(to, k - 1), k - 1 == to.n - k,
                                theta, weight);
}

template <Nodes kNodes, bool kMapped>
void store_from_formula(const Destination& to, std::uint64_t k) {
    const QuadPair p = GLPairS(to.n, k);
    store_pair<kNodes, kMapped>(to, k, p.theta, p.weight);
}

// Pairs up to k = 21 take their zero or J1^2 from the tables and go one by one,
// as do the last few of a run; the rest go a block at a time.  Everything the
// loop calls is inlined so that the blocks live in registers.
// Below 2^50, k - 1/4 and k + j - 1/4 are exact, so a block's f can be formed
// from one conversion.
constexpr std::uint64_t kExactQuarters = std::uint64_t{1} << 50;

template <int Width, int Count, Nodes kNodes, bool kMapped>
__attribute__((flatten)) void fill_mirror_pairs(const Destination& to, std::uint64_t k_begin,
                                                std::uint64_t k_end) {
    using B = Block<Width, Count>;
    constexpr int kLanes = B::kLanes;
    const std::uint64_t n = to.n;
    std::uint64_t k = k_begin;
    for (; k < k_end && k <= 21; ++k) store_from_formula<kNodes, kMapped>(to, k);

    const double scale = order_scale(n);
    alignas(64) double lanes[kLanes];
    for (int j = 0; j < kLanes; ++j) lanes[j] = j;
    const B offsets = load_block<B>(lanes);
    // Blocks stop short of the centre of an odd order, which has one node only.
    // So k stays below 2^63 in a block, and the conversions through int64 below
    // round k exactly as GLPairS's conversion of the unsigned k does.
    const std::uint64_t block_end = n % 2 == 1 && k_end > n / 2 ? n / 2 + 1 : k_end;
    for (; block_end > k && block_end - k >= kLanes; k += kLanes) {
        // f = k - 1/4 lane by lane, as GLPairS forms it: from 2^51 on k - 1/4 is
        // rounded, from 2^53 on k itself, and only the same roundings give its bits.
        B f;
        if (k < kExactQuarters) {
            f = (static_cast<double>(k) - 0.25) + offsets;
        } else {
            for (int j = 0; j < kLanes; ++j)
                lanes[j] = static_cast<double>(static_cast<std::int64_t>(k + static_cast<std::uint64_t>(j))) - 0.25;
            f = load_block<B>(lanes);
        }
        const B nu = bessel_zero_series(f);
        const B b = j1_squared_series(f);
        const B theta0 = scale * nu;
        const Corrections<B> poly = corrections(theta0);

        store_block(lanes, theta0);
        for (int j = 0; j < kLanes; ++j) lanes[j] = std::sin(lanes[j]);
        const B sin_theta0 = load_block<B>(lanes);

        B theta;
        B weight;
        node_from_zero(scale, nu, b, theta0, poly, sin_theta0, theta, weight);
        alignas(64) double thetas[kLanes];
        alignas(64) double weights[kLanes];
        store_block(thetas, theta);
        store_block(weights, weight);
        // Where the destination holds every node of the block and every mirror
        // (a whole rule, a run with its mirror image), each in one piece of
        // memory, the places follow from the first pair's: no test per node.
        const std::uint64_t k_last = k + kLanes - 1;
        const Place lower = place_of(to, n - k);
        const Place upper = place_of(to, k - 1);
        if (lower.x != nullptr && upper.x != nullptr && same_run(to, n - k_last, n - k) &&
            same_run(to, k - 1, k_last - 1)) {
            for (int j = 0; j < kLanes; ++j)
                store_pair<kNodes, kMapped>(to.map, Place{lower.x - j, lower.w - j},
                                            Place{upper.x + j, upper.w + j}, false, thetas[j], weights[j]);
        } else {
            for (int j = 0; j < kLanes; ++j)
                store_pair<kNodes, kMapped>(to, k + static_cast<std::uint64_t>(j), thetas[j], weights[j]);
        }
    }
    for (; k < k_end; ++k) store_from_formula<kNodes, kMapped>(to, k);
}

// A mapped destination always holds the symmetric form, placed on its interval.
template <int Width, int Count>
void fill_mirror_pairs(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end) {
    if (!to.map.identity)
        return fill_mirror_pairs<Width, Count, Nodes::symmetric, true>(to, k_begin, k_end);
    switch (to.nodes) {
        case Nodes::reflected:
            return fill_mirror_pairs<Width, Count, Nodes::reflected, false>(to, k_begin, k_end);
        case Nodes::symmetric:
            return fill_mirror_pairs<Width, Count, Nodes::symmetric, false>(to, k_begin, k_end);
        case Nodes::angles:
            return fill_mirror_pairs<Width, Count, Nodes::angles, false>(to, k_begin, k_end);
    }
}

}  // namespace
}  // namespace kavrel::detail
