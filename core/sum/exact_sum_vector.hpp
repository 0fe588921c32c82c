// Exact sums of products in vectors of doubles, for CPUs with a fused
// multiply-add; included by the exact_sum_*.cpp unit of each instruction set,
// with internal linkage like everything it includes.
//
// A product of doubles is p + e exactly, p = w * y rounded and e = fma(w, y, -p),
// as long as |p| >= 2^-968 (below that e may underflow).  p and e are then cut
// into pieces on a fixed grid: bin k holds multiples of 2^b, b = kGridBase +
// kBinWidth k, in a double A that lies in [2^(b + 52), 2^(b + 53)), where its
// last bit is worth exactly 2^b.  Adding x, |x| < 2^(b + kBinWidth), to A rounds
// x to a multiple of 2^b: t = A + x, and q = t - A and r = x - q are both exact,
// so t takes q exactly and r, at most 2^(b - 1), goes on to the bin below.  A
// starts at 1.5 * 2^(b + 52) and may take 2^(51 - kBinWidth) pieces before it
// could leave its binade; its mantissa minus 3 * 2^51 is then the number of
// 2^b's it holds, and goes into the limbs.
//
// A block of products takes a window of kLevels bins from the top bin, the
// lowest one that |p| < 2^(b + kBinWidth) fits for every p of the block; each
// lane of a vector has bins of its own, in two sets for alternate vectors.  p
// goes into the upper three bins of the window, and e, below ulp(p) / 2 <
// 2^(b - 13), into the lower three.  Nothing is left over when every nonzero
// |p| is at least 2^(b - 14) for the top bin b: then ulp(p) >= 2^(b - 66), so
// p is a multiple of the third bin's 2^(b - 80), and e, a multiple of the
// product's last bit, 2^(Ew + Ey) > |w * y| / 2^106 >= 2^(b - 121), is one of
// the lowest bin's 2^(b - 120).  Blocks with a product out of range (non-finite,
// too small for e, too large for the grid) or spread wider than that go into
// integer bins instead, exactly, product by product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "exact_sum_terms.hpp"

namespace kavrel::detail {
namespace {

constexpr int kBinWidth = 40;
constexpr int kGridBase = -1074;  // bin 0: multiples of the smallest subnormal
constexpr int kLevels = 4;
// The highest bin's A is below 2^(-1074 + 40 * 51 + 53) = 2^1019.
constexpr int kGridBins = 52;
constexpr int kBlockVectors = 8;
// Each block adds at most kBlockVectors pieces to each lane of a bin: p and e
// of every other vector.
constexpr int kBlocksBetweenEmptying = ((1 << (51 - kBinWidth)) - 1) / kBlockVectors;
constexpr std::size_t kPrefetchAhead = 128;  // products, 1 KiB of each array

inline double from_bits(std::uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

inline int grid_bit(int bin) { return kGridBase + kBinWidth * bin; }

// 1.5 * 2^(b + 52), the empty bin.
inline double empty_bin(int bin) {
    return from_bits(static_cast<std::uint64_t>(grid_bit(bin) + 52 + 1023) << 52 | std::uint64_t{1} << 51);
}

// Vectors of Width doubles, and of as many 64-bit lanes for comparisons and bits.
template <int Width>
struct Lanes;
template <>
struct Lanes<4> {
    typedef double Doubles __attribute__((vector_size(32)));
    typedef std::int64_t Mask __attribute__((vector_size(32)));
    typedef std::uint64_t Bits __attribute__((vector_size(32)));
};
template <>
struct Lanes<8> {
    typedef double Doubles __attribute__((vector_size(64)));
    typedef std::int64_t Mask __attribute__((vector_size(64)));
    typedef std::uint64_t Bits __attribute__((vector_size(64)));
};

inline Lanes<4>::Doubles fused_multiply_subtract(Lanes<4>::Doubles a, Lanes<4>::Doubles b, Lanes<4>::Doubles c) {
    return _mm256_fmsub_pd(a, b, c);
}
inline bool any_lane(const Lanes<4>::Mask& m) { return !_mm256_testz_si256((__m256i)m, (__m256i)m); }
#ifdef __AVX512F__
inline Lanes<8>::Doubles fused_multiply_subtract(Lanes<8>::Doubles a, Lanes<8>::Doubles b, Lanes<8>::Doubles c) {
    return _mm512_fmsub_pd(a, b, c);
}
inline bool any_lane(const Lanes<8>::Mask& m) { return _mm512_test_epi64_mask((__m512i)m, (__m512i)m) != 0; }
#endif

// The largest and the smallest lane, by halving.
template <class Vector>
inline Vector larger(const Vector& a, const Vector& b) {
    return a > b ? a : b;
}
template <class Vector>
inline Vector smaller(const Vector& a, const Vector& b) {
    return a < b ? a : b;
}
template <class Vector, class Pick>
inline auto fold_lanes(const Vector& v, Pick pick) {
    if constexpr (sizeof(Vector) == 64) {
        typedef Lanes<8>::Mask Mask;
        const Vector m = pick(v, __builtin_shuffle(v, Mask{4, 5, 6, 7, 0, 1, 2, 3}));
        const Vector n = pick(m, __builtin_shuffle(m, Mask{2, 3, 0, 1, 6, 7, 4, 5}));
        return pick(n, __builtin_shuffle(n, Mask{1, 0, 3, 2, 5, 4, 7, 6}))[0];
    } else {
        typedef Lanes<4>::Mask Mask;
        const Vector m = pick(v, __builtin_shuffle(v, Mask{2, 3, 0, 1}));
        return pick(m, __builtin_shuffle(m, Mask{1, 0, 3, 2}))[0];
    }
}

// The bins of the whole grid, in memory, and those of one window, in registers
// while the blocks use them.
template <int Width>
struct GridBins {
    typedef typename Lanes<Width>::Doubles Doubles;
    Doubles bin[kGridBins][2];  // two sets, for alternate vectors
    int lowest_used = kGridBins;
    int highest_used = -1;

    GridBins() {
        for (int k = 0; k < kGridBins; ++k)
            for (Doubles& set : bin[k])
                for (int j = 0; j < Width; ++j) set[j] = empty_bin(k);
    }
};

template <int Width>
struct Window {
    typename Lanes<Width>::Doubles bin[2][kLevels] = {};  // [set][level]: level 0 is bin `top`
    int top = -1;                                         // none yet
};

template <int Width>
inline void store_window(GridBins<Width>& grid, const Window<Width>& window) {
    if (window.top < 0) return;
#pragma GCC unroll 8
    for (int set = 0; set < 2; ++set)
#pragma GCC unroll 8
        for (int level = 0; level < kLevels; ++level) grid.bin[window.top - level][set] = window.bin[set][level];
}

template <int Width>
inline void load_window(Window<Width>& window, GridBins<Width>& grid, int top) {
    window.top = top;
#pragma GCC unroll 8
    for (int set = 0; set < 2; ++set)
#pragma GCC unroll 8
        for (int level = 0; level < kLevels; ++level) window.bin[set][level] = grid.bin[top - level][set];
    if (top - (kLevels - 1) < grid.lowest_used) grid.lowest_used = top - (kLevels - 1);
    if (top > grid.highest_used) grid.highest_used = top;
}

// Contiguous: a stride of 1, known when compiled.
template <int Width, bool Contiguous>
inline typename Lanes<Width>::Doubles load_lanes(const double* x, std::ptrdiff_t stride) {
    typename Lanes<Width>::Doubles v;
    if (Contiguous)
        std::memcpy(&v, x, sizeof v);
    else
        for (int j = 0; j < Width; ++j) v[j] = x[j * stride];
    return v;
}

constexpr int kNoWindow = -1;    // every product is zero
constexpr int kUnfitting = -2;   // out of range, or spread too wide

// The top bin of the window that the block's products fit, kNoWindow or kUnfitting.
template <int Width, bool Contiguous>
inline int block_top(const double* w, const double* y, std::ptrdiff_t y_stride) {
    typedef typename Lanes<Width>::Doubles Doubles;
    typedef typename Lanes<Width>::Mask Mask;
    typedef typename Lanes<Width>::Bits Bits;
    // In range: |p| in [2^-968, 2^1006), read from the bits of |p| less those of
    // 2^-968, or an exact zero (not an underflow, nor 0 * inf).
    constexpr std::uint64_t kSmallest = std::uint64_t{1023 - 968} << 52;
    constexpr std::uint64_t kRange = (std::uint64_t{1023 + 1006} << 52) - kSmallest;
    const Bits magnitude_bits = Bits{} + INT64_MAX;
    Doubles largest = {};
    Bits least = Bits{} - 1;  // of nonzero products; zeros wrap to the top
    Mask out_of_range = {};
#pragma GCC unroll 16
    for (int v = 0; v < kBlockVectors; ++v) {
        const Doubles p = load_lanes<Width, true>(w + v * Width, 1) *
                          load_lanes<Width, Contiguous>(y + v * Width * y_stride, y_stride);
        const Bits magnitude = (Bits)p & magnitude_bits;
        const Bits offset = magnitude - kSmallest;
        out_of_range |= (Mask)(offset >= kRange);
        largest = larger((Doubles)magnitude, largest);
        least = smaller(offset, least);
    }
    if (any_lane(out_of_range)) {
        const Doubles zero = {};
        out_of_range = Mask{};
        for (int v = 0; v < kBlockVectors; ++v) {
            const Doubles wv = load_lanes<Width, true>(w + v * Width, 1);
            const Doubles yv = load_lanes<Width, Contiguous>(y + v * Width * y_stride, y_stride);
            const Doubles p = wv * yv;
            out_of_range |= (Mask)(((Bits)p & magnitude_bits) - kSmallest >= kRange) &
                            ~((p == zero) & ((wv == zero) | (yv == zero)));
        }
        if (any_lane(out_of_range)) return kUnfitting;
    }
    const double largest_product = fold_lanes(largest, larger<Doubles>);
    if (largest_product == 0.0) return kNoWindow;
    const int beyond_top = static_cast<int>(bits_of(largest_product) >> 52) - 1022;  // every |p| < 2^beyond_top
    int top = (beyond_top - kGridBase + kBinWidth - 1) / kBinWidth - 1;
    if (top < kLevels - 1) top = kLevels - 1;
    const int least_exponent = static_cast<int>((fold_lanes(least, smaller<Bits>) + kSmallest) >> 52) - 1023;
    return least_exponent >= grid_bit(top) - 14 ? top : kUnfitting;
}

// Adds the block's products to the window, whose top bin block_top gave.
template <int Width, bool Contiguous>
inline void add_block(Window<Width>& window, const double* w, const double* y, std::ptrdiff_t y_stride) {
    typedef typename Lanes<Width>::Doubles Doubles;
#pragma GCC unroll 16
    for (int v = 0; v < kBlockVectors; ++v) {
        Doubles* const set = window.bin[v & 1];
        const Doubles wv = load_lanes<Width, true>(w + v * Width, 1);
        const Doubles yv = load_lanes<Width, Contiguous>(y + v * Width * y_stride, y_stride);
        const Doubles p = wv * yv;
        Doubles parts[2] = {p, fused_multiply_subtract(wv, yv, p)};
#pragma GCC unroll 2
        for (int part = 0; part < 2; ++part) {
            Doubles x = parts[part];
#pragma GCC unroll 8
            for (int level = part; level < kLevels - 1 + part; ++level) {
                const Doubles t = set[level] + x;
                if (level + 1 < kLevels - 1 + part) x = x - (t - set[level]);
                set[level] = t;
            }
        }
    }
}

// Moves what the bins hold into the sum's limbs.
template <int Width>
inline void empty_bins(GridBins<Width>& grid, ExactSum& sum) {
    for (int k = grid.lowest_used; k <= grid.highest_used; ++k) {
        const double empty = empty_bin(k);
        for (auto& set : grid.bin[k])
            for (int j = 0; j < Width; ++j) {
                const std::uint64_t bits = bits_of(set[j]);
                const std::int64_t n =
                    static_cast<std::int64_t>((bits & kMantissaMask) | kHiddenBit) - (std::int64_t{3} << 51);
                if (n == 0) continue;
                const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
                deposit(sum, magnitude, grid_bit(k) - ExactSum::kLowestBit, n < 0);
                set[j] = empty;
            }
    }
    grid.lowest_used = kGridBins;
    grid.highest_used = -1;
}

template <int Width, bool Contiguous>
void add_products_vector(ExactSum& sum, const double* w, const double* y, std::size_t count,
                         std::ptrdiff_t y_stride) {
    GridBins<Width> grid;
    Window<Width> window;
    BinnedProducts binned;
    constexpr std::size_t kBlock = static_cast<std::size_t>(Width) * kBlockVectors;
    int blocks = 0;  // added to the grid since it was last emptied
    std::size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        const double* const yi = y + static_cast<std::ptrdiff_t>(i) * y_stride;
        // Long batches come from memory: ask for the data a little ahead, or the
        // loads wait for it.
        if (Contiguous && i + kPrefetchAhead + kBlock <= count)
            for (std::size_t line = 0; line < kBlock; line += 64 / sizeof(double)) {
                __builtin_prefetch(w + i + kPrefetchAhead + line);
                __builtin_prefetch(yi + kPrefetchAhead + line);
            }
        const int top = block_top<Width, Contiguous>(w + i, yi, y_stride);
        if (top == kNoWindow) continue;
        if (top == kUnfitting) {
            add_binned(sum, binned, w + i, yi, kBlock, y_stride);
            continue;
        }
        if (top != window.top) {
            store_window(grid, window);
            load_window(window, grid, top);
        }
        add_block<Width, Contiguous>(window, w + i, yi, y_stride);
        if (++blocks == kBlocksBetweenEmptying) {
            store_window(grid, window);
            empty_bins(grid, sum);
            load_window(window, grid, window.top);
            blocks = 0;
        }
    }
    add_binned(sum, binned, w + i, y + static_cast<std::ptrdiff_t>(i) * y_stride, count - i, y_stride);
    store_window(grid, window);
    empty_bins(grid, sum);
    finish(sum, binned);
}

template <int Width>
void add_products_vector(ExactSum& sum, const double* w, const double* y, std::size_t count,
                         std::ptrdiff_t y_stride) {
    if (y_stride == 1) return add_products_vector<Width, true>(sum, w, y, count, 1);
    add_products_vector<Width, false>(sum, w, y, count, y_stride);
}

}  // namespace
}  // namespace kavrel::detail
