// The inner loop of exact sums, included by exact_sum.cpp (portable) and by the
// files compiled for wider instruction sets; it has internal linkage so that no
// copy compiled for one CPU is shared with another.
//
// A finite double is m * 2^(e - 1075) with an integer m < 2^53 and e its biased
// exponent (taken as 1 for subnormals, which have no hidden bit).  The product of
// two is mw * my * 2^(s - 2150), s = ew + ey: a 106-bit integer that one 64 x 64
// -> 128-bit multiply gives exactly, at a weight that s alone fixes.  Products
// are gathered in bins by sign and by s / 4: mw is shifted left by s % 4 first,
// which keeps it below 2^56, so every product in a bin is an integer below 2^109
// at the bin's own weight.  A 128-bit bin holds 2^19 of them, so bins need no
// counters: they are emptied into the limbs every kFlushEvery products.  Two
// tables of bins take alternate products, so that runs of products of one
// exponent, the usual case, do not wait on each other's additions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <kavrel/exact_sum.hpp>

namespace kavrel::detail {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << 52;
constexpr std::uint64_t kLimbMask = (std::uint64_t{1} << 32) - 1;
// After this many additions of less than 2^32 to a limb of at most 2^32, it is
// still far from the 2^63 that an int64 holds.
constexpr std::uint32_t kNormaliseEvery = std::uint32_t{1} << 30;

inline std::uint64_t bits_of(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Carries upwards until every limb but the top one lies in [0, 2^32).  A sum
// whose top limb then leaves (-kTopLimb, kTopLimb) has overflowed and becomes
// the infinity of its sign; its limbs are cleared, so that the top limb never
// grows towards the end of its 64 bits however many sums are merged.
inline void normalise_limbs(ExactSum& sum) {
    for (int i = 0; i + 1 < ExactSum::kLimbs; ++i) {
        const std::int64_t carry = sum.limb[i] >> ExactSum::kLimbBits;  // floor division
        sum.limb[i] -= carry * (std::int64_t{1} << ExactSum::kLimbBits);
        sum.limb[i + 1] += carry;
    }
    sum.unnormalised = 0;
    const std::int64_t top = sum.limb[ExactSum::kLimbs - 1];
    if (top <= -ExactSum::kTopLimb || top >= ExactSum::kTopLimb) {
        (top < 0 ? sum.minus_infinity : sum.plus_infinity) = true;
        std::fill(sum.limb, sum.limb + ExactSum::kLimbs, std::int64_t{0});
    }
}

// Adds (negative ? -v : v) * 2^bit, bit counted from the sum's lowest bit.
inline void deposit(ExactSum& sum, Uint128 v, int bit, bool negative) {
    const int at = bit / ExactSum::kLimbBits;
    const int shift = bit % ExactSum::kLimbBits;
    const Uint128 low = v << shift;
    const std::uint64_t high = shift == 0 ? 0 : static_cast<std::uint64_t>(v >> (128 - shift));
    const std::int64_t sign = negative ? -1 : 1;
    for (int i = 0; i < 4; ++i)
        sum.limb[at + i] += sign * static_cast<std::int64_t>(static_cast<std::uint64_t>(low >> (32 * i)) & kLimbMask);
    sum.limb[at + 4] += sign * static_cast<std::int64_t>(high);
    if (++sum.unnormalised >= kNormaliseEvery) normalise_limbs(sum);
}

constexpr unsigned kBinsPerSign = 1024;  // s / 4 for s = ew + ey in [2, 4092]
constexpr unsigned kBinsPerTable = 2 * kBinsPerSign;
constexpr unsigned kTables = 2;
constexpr std::size_t kFlushEvery = std::size_t{1} << 18;
// Below this many products the bins cost more to clear and empty than they save.
constexpr std::size_t kBinsFrom = 512;

// Bin `index` of table t is bin[t * kBinsPerTable + index], index = sign * kBinsPerSign + s / 4.
struct ProductBins {
    Uint128 bin[kTables * kBinsPerTable];
};

// The bit of the sum that bit 0 of the integers in bin `index` of a table stands for.
inline int bin_bit(unsigned index) {
    return 4 * static_cast<int>(index % kBinsPerSign) - 2150 - ExactSum::kLowestBit;
}

inline void flush(ProductBins& bins, ExactSum& sum) {
    for (unsigned i = 0; i < kTables * kBinsPerTable; ++i)
        if (bins.bin[i] != 0) {
            const unsigned index = i % kBinsPerTable;
            deposit(sum, bins.bin[i], bin_bit(index), index >= kBinsPerSign);
            bins.bin[i] = 0;
        }
}

// w * y = mw * my * 2^(s - 2150), negative when sign is 1.
struct Product {
    std::uint64_t mw, my, s, sign;
};

// Whether both factors are normal: ew - 1 and ey - 1 in [0, 0x7fe).
inline bool both_normal(std::uint64_t uw, std::uint64_t uy) {
    const std::uint64_t ew = (uw >> 52) & 0x7ff;
    const std::uint64_t ey = (uy >> 52) & 0x7ff;
    return !((ew - 1 >= 0x7fe) | (ey - 1 >= 0x7fe));
}

inline Product normal_product(std::uint64_t uw, std::uint64_t uy) {
    return {(uw & kMantissaMask) | kHiddenBit, (uy & kMantissaMask) | kHiddenBit,
            ((uw >> 52) & 0x7ff) + ((uy >> 52) & 0x7ff), (uw ^ uy) >> 63};
}

// A product with a factor that is zero, subnormal, infinite or NaN: false when
// there is nothing to add, after noting a non-finite product in the sum's flags.
inline bool unusual_product(ExactSum& sum, std::uint64_t uw, std::uint64_t uy, Product& p) {
    const std::uint64_t ew = (uw >> 52) & 0x7ff;
    const std::uint64_t ey = (uy >> 52) & 0x7ff;
    const std::uint64_t fw = uw & kMantissaMask;
    const std::uint64_t fy = uy & kMantissaMask;
    const std::uint64_t sign = (uw ^ uy) >> 63;
    if (ew == 0x7ff || ey == 0x7ff) {
        // The IEEE product's class: NaN for a NaN factor or 0 * inf.
        if ((ew == 0x7ff && fw != 0) || (ey == 0x7ff && fy != 0) || (ew | fw) == 0 || (ey | fy) == 0)
            sum.nan = true;
        else if (sign != 0)
            sum.minus_infinity = true;
        else
            sum.plus_infinity = true;
        return false;
    }
    if ((ew | fw) == 0 || (ey | fy) == 0) return false;
    p = {ew == 0 ? fw : fw | kHiddenBit, ey == 0 ? fy : fy | kHiddenBit, (ew == 0 ? 1 : ew) + (ey == 0 ? 1 : ey),
         sign};
    return true;
}

inline void add_to_bin(Uint128* table, const Product& p) {
    table[p.sign * kBinsPerSign + (p.s >> 2)] += static_cast<Uint128>(p.mw << (p.s & 3)) * p.my;
}

// Any product, into the given table.
inline void add_product(Uint128* table, ExactSum& sum, double w, double y) {
    const std::uint64_t uw = bits_of(w);
    const std::uint64_t uy = bits_of(y);
    if (__builtin_expect(both_normal(uw, uy), 1)) return add_to_bin(table, normal_product(uw, uy));
    Product p;
    if (unusual_product(sum, uw, uy, p)) add_to_bin(table, p);
}

// Short batches: each product straight into the limbs.
inline void add_products_directly(ExactSum& sum, const double* w, const double* y, std::size_t count,
                                  std::ptrdiff_t y_stride) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t uw = bits_of(w[i]);
        const std::uint64_t uy = bits_of(y[static_cast<std::ptrdiff_t>(i) * y_stride]);
        Product p;
        if (both_normal(uw, uy))
            p = normal_product(uw, uy);
        else if (!unusual_product(sum, uw, uy, p))
            continue;
        deposit(sum, static_cast<Uint128>(p.mw) * p.my, static_cast<int>(p.s) - 2150 - ExactSum::kLowestBit,
                p.sign != 0);
    }
}

// Products gathered in integer bins, emptied into the sum every kFlushEvery
// products and at the end.  The bins are made only once kBinsFrom products
// have come: fewer go straight into the limbs.
struct BinnedProducts {
    std::unique_ptr<ProductBins> bins;
    std::size_t straight = 0;     // products added straight to the limbs
    std::size_t since_flush = 0;  // products in the bins
};

inline void add_binned(ExactSum& sum, BinnedProducts& binned, const double* w, const double* y, std::size_t count,
                       std::ptrdiff_t y_stride) {
    if (!binned.bins) {
        if (binned.straight + count < kBinsFrom) {
            binned.straight += count;
            return add_products_directly(sum, w, y, count, y_stride);
        }
        binned.bins = std::make_unique<ProductBins>();
    }
    Uint128* const table[kTables] = {binned.bins->bin, binned.bins->bin + kBinsPerTable};
    while (count != 0) {
        if (binned.since_flush == kFlushEvery) {
            flush(*binned.bins, sum);
            binned.since_flush = 0;
        }
        const std::size_t length = std::min(count, kFlushEvery - binned.since_flush);
        std::size_t i = 0;
        for (; i + kTables <= length; i += kTables)
            for (unsigned t = 0; t < kTables; ++t)
                add_product(table[t], sum, w[i + t], y[static_cast<std::ptrdiff_t>(i + t) * y_stride]);
        for (; i < length; ++i) add_product(table[0], sum, w[i], y[static_cast<std::ptrdiff_t>(i) * y_stride]);
        binned.since_flush += length;
        w += length;
        y += static_cast<std::ptrdiff_t>(length) * y_stride;
        count -= length;
    }
}

inline void finish(ExactSum& sum, BinnedProducts& binned) {
    if (binned.bins) flush(*binned.bins, sum);
    binned.since_flush = 0;
}

inline void add_products_portable(ExactSum& sum, const double* w, const double* y, std::size_t count,
                                  std::ptrdiff_t y_stride) {
    BinnedProducts binned;
    add_binned(sum, binned, w, y, count, y_stride);
    finish(sum, binned);
}

}  // namespace
}  // namespace kavrel::detail
