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
// so t takes q exactly and r, below 2^(b - 1), goes on to the bin below.  A
// starts at 1.5 * 2^(b + 52) and may take 2^(51 - kBinWidth) pieces before it
// could leave its binade; its mantissa minus 3 * 2^51 is then the integer of
// 2^b's it holds, and goes into the limbs.
//
// A block of products takes the kLevels bins below the largest |p| in it, and
// each lane of a vector has bins of its own.  When some piece is still left
// over after the lowest of those bins (products far smaller than the largest),
// or a product is out of range (non-finite, too small for e, too large for the
// grid), the block is added again from scratch, exactly, in integer bins; its
// pieces are dropped, as the bins are written back only for blocks that fit.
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
// Each block adds kBlockVectors pieces to every lane of a bin it uses (vectors
// alternate between two sets of bins, and each adds p and e).
constexpr int kBlocksBetweenEmptying = ((1 << (51 - kBinWidth)) - 1) / kBlockVectors;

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

inline __m256d fused_multiply_subtract(__m256d a, __m256d b, __m256d c) { return _mm256_fmsub_pd(a, b, c); }
#ifdef __AVX512F__
inline __m512d fused_multiply_subtract(__m512d a, __m512d b, __m512d c) { return _mm512_fmsub_pd(a, b, c); }
#endif

// Vectors of Width doubles, and of as many 64-bit lanes for comparisons.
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

// The bins of the whole grid, in memory, and those of one window of kLevels
// bins, in registers while the blocks use them.
template <int Width>
struct GridBins {
    typedef typename Lanes<Width>::Doubles Doubles;
    typedef typename Lanes<Width>::Mask Mask;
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
    typename Lanes<Width>::Doubles bin[2][kLevels];  // [set][level]: level 0 is bin `high`
    int high = -1;                                   // none yet
};

template <int Width>
inline void store_window(GridBins<Width>& grid, const Window<Width>& window) {
    if (window.high < 0) return;
#pragma GCC unroll 8
    for (int set = 0; set < 2; ++set)
#pragma GCC unroll 8
        for (int level = 0; level < kLevels; ++level) grid.bin[window.high - level][set] = window.bin[set][level];
}

template <int Width>
inline void load_window(Window<Width>& window, GridBins<Width>& grid, int high) {
    window.high = high;
#pragma GCC unroll 8
    for (int set = 0; set < 2; ++set)
#pragma GCC unroll 8
        for (int level = 0; level < kLevels; ++level) window.bin[set][level] = grid.bin[high - level][set];
    if (high - (kLevels - 1) < grid.lowest_used) grid.lowest_used = high - (kLevels - 1);
    if (high > grid.highest_used) grid.highest_used = high;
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

inline bool any_lane(const Lanes<4>::Mask& m) { return !_mm256_testz_si256((__m256i)m, (__m256i)m); }
#ifdef __AVX512F__
inline bool any_lane(const Lanes<8>::Mask& m) { return _mm512_test_epi64_mask((__m512i)m, (__m512i)m) != 0; }
#endif

// The largest lane, by halving.
inline double largest_lane(const Lanes<4>::Doubles& v) {
    typedef Lanes<4>::Mask Mask;
    const Lanes<4>::Doubles h = __builtin_shuffle(v, Mask{2, 3, 0, 1});
    const Lanes<4>::Doubles m = v > h ? v : h;
    return m[0] > m[1] ? m[0] : m[1];
}
inline double largest_lane(const Lanes<8>::Doubles& v) {
    typedef Lanes<8>::Mask Mask;
    const Lanes<8>::Doubles h = __builtin_shuffle(v, Mask{4, 5, 6, 7, 0, 1, 2, 3});
    const Lanes<8>::Doubles m = v > h ? v : h;
    const Lanes<8>::Doubles g = __builtin_shuffle(m, Mask{2, 3, 0, 1, 6, 7, 4, 5});
    const Lanes<8>::Doubles n = m > g ? m : g;
    return n[0] > n[1] ? n[0] : n[1];
}

// Whether the block's products are all in range: p + e exact and within the
// grid, or an exact zero (not an underflow, nor 0 * inf).  The top bin of the
// window they need, from the largest |p|: the lowest bin with b + kBinWidth >= T
// for 2^T > |p|; -1 if every product is zero.
template <int Width, bool Contiguous>
inline int block_top(const double* w, const double* y, std::ptrdiff_t y_stride, bool& in_range) {
    typedef typename Lanes<Width>::Doubles Doubles;
    typedef typename Lanes<Width>::Mask Mask;
    typedef typename Lanes<Width>::Bits Bits;
    // |p| in [2^-968, 2^1006), as the bits of |p| less those of 2^-968.
    constexpr std::uint64_t kSmallest = std::uint64_t{1023 - 968} << 52;
    constexpr std::uint64_t kRange = (std::uint64_t{1023 + 1006} << 52) - kSmallest;
    const Bits magnitude_bits = Bits{} + INT64_MAX;
    Doubles largest = {};
    Mask out_of_range = {};
#pragma GCC unroll 16
    for (int v = 0; v < kBlockVectors; ++v) {
        const Doubles p = load_lanes<Width, true>(w + v * Width, 1) *
                          load_lanes<Width, Contiguous>(y + v * Width * y_stride, y_stride);
        const Bits magnitude = (Bits)p & magnitude_bits;
        out_of_range |= (Mask)(magnitude - kSmallest >= kRange);
        largest = (Doubles)magnitude > largest ? (Doubles)magnitude : largest;
    }
    in_range = !any_lane(out_of_range);
    if (!in_range) {
        // Zero products are in range too when they are exact.
        const Doubles zero = {};
        out_of_range = Mask{};
        for (int v = 0; v < kBlockVectors; ++v) {
            const Doubles wv = load_lanes<Width, true>(w + v * Width, 1);
            const Doubles yv = load_lanes<Width, Contiguous>(y + v * Width * y_stride, y_stride);
            const Doubles p = wv * yv;
            const Bits magnitude = (Bits)p & magnitude_bits;
            out_of_range |= (Mask)(magnitude - kSmallest >= kRange) & ~((p == zero) & ((wv == zero) | (yv == zero)));
        }
        in_range = !any_lane(out_of_range);
    }
    const double top = largest_lane(largest);
    if (top == 0.0) return -1;
    std::uint64_t top_bits;
    std::memcpy(&top_bits, &top, sizeof top);
    const int beyond_top = static_cast<int>(top_bits >> 52) - 1022;  // top < 2^beyond_top
    const int high = (beyond_top - kGridBase + kBinWidth - 1) / kBinWidth - 1;
    return high < kLevels - 1 ? kLevels - 1 : high;
}

// Adds the block's products to the window; false if a piece was left over, and
// the window is then no longer of use.
template <int Width, bool Contiguous>
inline bool add_block(Window<Width>& window, const double* w, const double* y, std::ptrdiff_t y_stride) {
    typedef typename Lanes<Width>::Doubles Doubles;
    typedef typename Lanes<Width>::Mask Mask;
    Mask left_over = {};
#pragma GCC unroll 16
    for (int v = 0; v < kBlockVectors; ++v) {
        Doubles* const set = window.bin[v & 1];
        const Doubles wv = load_lanes<Width, true>(w + v * Width, 1);
        const Doubles yv = load_lanes<Width, Contiguous>(y + v * Width * y_stride, y_stride);
        const Doubles p = wv * yv;
        // |e| <= ulp(p) / 2 < 2^(b - 13) for the top bin: it starts one level lower.
        Doubles parts[2] = {p, fused_multiply_subtract(wv, yv, p)};
#pragma GCC unroll 2
        for (int part = 0; part < 2; ++part) {
            Doubles& x = parts[part];
#pragma GCC unroll 8
            for (int level = part; level < kLevels; ++level) {
                const Doubles t = set[level] + x;
                const Doubles q = t - set[level];
                set[level] = t;
                if (level + 1 < kLevels)
                    x = x - q;
                else
                    left_over |= q != x;
            }
        }
    }
    return !any_lane(left_over);
}

// Moves what the bins hold into the sum's limbs.
template <int Width>
inline void empty_bins(GridBins<Width>& grid, ExactSum& sum) {
    for (int k = grid.lowest_used; k <= grid.highest_used; ++k) {
        const double empty = empty_bin(k);
        for (auto& set : grid.bin[k])
            for (int j = 0; j < Width; ++j) {
                std::uint64_t bits;
                const double a = set[j];
                std::memcpy(&bits, &a, sizeof bits);
                const std::int64_t n = static_cast<std::int64_t>((bits & kMantissaMask) | kHiddenBit) -
                                       (std::int64_t{3} << 51);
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
        bool in_range;
        const int high = block_top<Width, Contiguous>(w + i, yi, y_stride, in_range);
        if (!in_range) {
            add_binned(sum, binned, w + i, yi, kBlock, y_stride);
            continue;
        }
        if (high < 0) continue;
        if (high != window.high) {
            store_window(grid, window);
            load_window(window, grid, high);
        }
        const Window<Width> before = window;
        if (!add_block<Width, Contiguous>(window, w + i, yi, y_stride)) {
            window = before;
            add_binned(sum, binned, w + i, yi, kBlock, y_stride);
            continue;
        }
        if (++blocks == kBlocksBetweenEmptying) {
            store_window(grid, window);
            empty_bins(grid, sum);
            load_window(window, grid, window.high);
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
