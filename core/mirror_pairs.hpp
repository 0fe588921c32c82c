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

// Both nodes of a pair off the centre.
void store_both(std::uint64_t n, std::uint64_t k, double theta, double weight, double* x,
                double* w) {
    x[n - k] = std::cos(theta);
    w[n - k] = weight;
    x[k - 1] = std::cos(kPi - theta);
    w[k - 1] = weight;
}

// Any pair: the centre of an odd order is one node, written once.
void store_mirror_pair(std::uint64_t n, std::uint64_t k, double theta, double weight, double* x,
                       double* w) {
    if (k - 1 != n - k) {
        store_both(n, k, theta, weight, x, w);
        return;
    }
    x[n - k] = std::cos(theta);
    w[n - k] = weight;
}

void store_from_formula(std::uint64_t n, std::uint64_t k, double* x, double* w) {
    const QuadPair p = GLPairS(n, k);
    store_mirror_pair(n, k, p.theta, p.weight, x, w);
}

// Pairs up to k = 21 take their zero or J1^2 from the tables and go one by one,
// as do the last few of a share; the rest go a block at a time.  Everything
// the loop calls is inlined so that the blocks live in registers.
template <int Width, int Count>
__attribute__((flatten)) void fill_mirror_pairs(std::uint64_t n, std::uint64_t k_begin,
                                                std::uint64_t k_end, double* x, double* w) {
    using B = Block<Width, Count>;
    constexpr int kLanes = B::kLanes;
    std::uint64_t k = k_begin;
    for (; k < k_end && k <= 21; ++k) store_from_formula(n, k, x, w);

    const double scale = order_scale(n);
    alignas(64) double lanes[kLanes];
    for (int j = 0; j < kLanes; ++j) lanes[j] = j;
    const B offsets = load_block<B>(lanes);

    // Blocks stop short of the centre of an odd order, which has one node only.
    const std::uint64_t block_end = n % 2 == 1 && k_end > n / 2 ? n / 2 + 1 : k_end;
    for (; block_end > k && block_end - k >= kLanes; k += kLanes) {
        // f = (k + j) - 1/4, exact: k stays far below 2^50 for any rule that fits
        // in memory, so k - 1/4 and the added offset are both exact.
        const B f = (static_cast<double>(k) - 0.25) + offsets;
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
        for (int j = 0; j < kLanes; ++j) store_both(n, k + j, thetas[j], weights[j], x, w);
    }
    for (; k < k_end; ++k) store_from_formula(n, k, x, w);
}

}  // namespace
}  // namespace kavrel::detail
