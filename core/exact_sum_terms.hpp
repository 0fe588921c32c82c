// The inner loop of exact sums, included by exact_sum.cpp (portable) and
// exact_sum_fma.cpp (compiled for the fused multiply-add instruction); it has
// internal linkage so that no copy compiled for one CPU is shared with another.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kavrel/exact_sum.hpp>

namespace kavrel::detail {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kLimbMask = (std::uint64_t{1} << 32) - 1;
// After this many additions of less than 2^32 to a limb of at most 2^32, it is
// still far from the 2^63 that an int64 holds.
constexpr std::uint32_t kNormaliseEvery = std::uint32_t{1} << 30;

inline std::uint64_t bits_of(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// The bit of the sum that bit 0 of a double's integer mantissa stands for,
// given its biased exponent (0 for zeros and subnormals, which have no hidden bit).
inline int mantissa_bit(std::uint64_t biased_exponent) {
    const int exponent = biased_exponent == 0 ? -1074 : static_cast<int>(biased_exponent) - 1075;
    return exponent - ExactSum::kLowestBit;
}

inline void normalise_limbs(ExactSum& sum) {
    for (int i = 0; i + 1 < ExactSum::kLimbs; ++i) {
        const std::int64_t carry = sum.limb[i] >> ExactSum::kLimbBits;  // floor division
        sum.limb[i] -= carry * (std::int64_t{1} << ExactSum::kLimbBits);
        sum.limb[i + 1] += carry;
    }
    sum.unnormalised = 0;
}

// Adds (negative ? -v : v) * 2^bit, bit counted from the sum's lowest bit.
inline void deposit(ExactSum& sum, std::uint64_t v, int bit, bool negative) {
    const int at = bit / ExactSum::kLimbBits;
    const Uint128 t = static_cast<Uint128>(v) << (bit % ExactSum::kLimbBits);
    const std::int64_t sign = negative ? -1 : 1;
    sum.limb[at] += sign * static_cast<std::int64_t>(static_cast<std::uint64_t>(t) & kLimbMask);
    sum.limb[at + 1] += sign * static_cast<std::int64_t>(static_cast<std::uint64_t>(t >> 32) & kLimbMask);
    sum.limb[at + 2] += sign * static_cast<std::int64_t>(static_cast<std::uint64_t>(t >> 64));
    if (++sum.unnormalised >= kNormaliseEvery) normalise_limbs(sum);
}

// w * y exactly, from the integer mantissas: whatever the exponents, and for
// non-finite factors the IEEE product's class.
inline void add_exact_product(ExactSum& sum, double w, double y) {
    const std::uint64_t uw = bits_of(w);
    const std::uint64_t uy = bits_of(y);
    const std::uint64_t ew = (uw >> 52) & 0x7ff;
    const std::uint64_t ey = (uy >> 52) & 0x7ff;
    const bool negative = ((uw ^ uy) >> 63) != 0;
    if (ew == 0x7ff || ey == 0x7ff) {
        if (std::isnan(w) || std::isnan(y) || w == 0.0 || y == 0.0)
            sum.nan = true;  // NaN, or 0 * inf
        else if (negative)
            sum.minus_infinity = true;
        else
            sum.plus_infinity = true;
        return;
    }
    const std::uint64_t mw = (uw & kMantissaMask) | (std::uint64_t{ew != 0} << 52);
    const std::uint64_t my = (uy & kMantissaMask) | (std::uint64_t{ey != 0} << 52);
    if (mw == 0 || my == 0) return;
    const Uint128 product = static_cast<Uint128>(mw) * my;  // < 2^106
    const int bit = mantissa_bit(ew) + mantissa_bit(ey) + ExactSum::kLowestBit;
    deposit(sum, static_cast<std::uint64_t>(product), bit, negative);
    deposit(sum, static_cast<std::uint64_t>(product >> 64), bit + 64, negative);
}

// Doubles gathered by sign and exponent: the integer mantissas of up to
// kBinRoom doubles of one exponent add up to less than 2^64.
constexpr std::uint16_t kBinRoom = 2048;

struct Bins {
    std::uint64_t total[4096];
    std::uint16_t room[4096];

    Bins() {
        std::memset(total, 0, sizeof total);
        for (std::uint16_t& r : room) r = kBinRoom;
    }

    void flush(ExactSum& sum, std::uint64_t index) {
        deposit(sum, total[index], mantissa_bit(index & 0x7ff), (index >> 11) != 0);
        total[index] = 0;
        room[index] = kBinRoom;
    }

    // A finite double.
    void add(ExactSum& sum, std::uint64_t u) {
        const std::uint64_t index = u >> 52;  // sign and biased exponent
        total[index] += (u & kMantissaMask) | (std::uint64_t{(index & 0x7ff) != 0} << 52);
        if (--room[index] == 0) flush(sum, index);
    }

    void flush_all(ExactSum& sum) {
        for (std::uint64_t i = 0; i < 4096; ++i)
            if (room[i] != kBinRoom) flush(sum, i);
    }
};

// Below this many products the bins cost more to set up and empty than they save.
constexpr std::size_t kBinsFrom = 512;

// Needs the fused multiply-add instruction: without it std::fma is a slow
// library call.
inline void add_in_bins(ExactSum& sum, const double* w, const double* y, std::size_t count,
                        std::ptrdiff_t y_stride) {
    Bins bins;
    for (std::size_t i = 0; i < count; ++i) {
        const double wi = w[i];
        const double yi = y[static_cast<std::ptrdiff_t>(i) * y_stride];
        // p + e = w * y exactly, both doubles, whenever p is finite and at least
        // 2^-968: then the product's lowest bit lies within double range.
        const double p = wi * yi;
        const double e = std::fma(wi, yi, -p);
        const std::uint64_t up = bits_of(p);
        if (((up >> 52) & 0x7ff) - 55 <= 0x7fe - 55) {
            bins.add(sum, up);
            bins.add(sum, bits_of(e));
        } else {
            add_exact_product(sum, wi, yi);
        }
    }
    bins.flush_all(sum);
}

template <bool kFusedMultiplyAdd>
void add_products_serial(ExactSum& sum, const double* w, const double* y, std::size_t count,
                         std::ptrdiff_t y_stride) {
    if constexpr (kFusedMultiplyAdd) {
        if (count >= kBinsFrom) return add_in_bins(sum, w, y, count, y_stride);
    }
    for (std::size_t i = 0; i < count; ++i)
        add_exact_product(sum, w[i], y[static_cast<std::ptrdiff_t>(i) * y_stride]);
}

}  // namespace
}  // namespace kavrel::detail
