// Exact sums of products of doubles.
//
// An ExactSum holds sum_i w_i * y_i exactly: every product is taken exactly and
// nothing is rounded until value() rounds the whole sum once, to nearest.  The
// result is therefore the same however the terms are grouped, ordered, split
// into parts or spread over threads and machines, and it is right where plain
// summation loses everything to cancellation.
//
// The sum is a fixed-point number wide enough for any product of two doubles
// (from 2^-2148 to 2^2048) and for 2^64 of them: 136 limbs of 32 bits, limb i
// weighing 2^(32 i - 2176), each kept in a 64-bit integer so that additions need
// no carries until many have been made.  Products reach the limbs through bins
// that gather many of them first.  Where the CPU has vectors and a fused
// multiply-add, a product is split exactly into its rounded value and its
// rounding error, and both are cut into pieces on a fixed grid of bins held in
// doubles, a few vector operations per product.  Products that do not fit that
// grid (infinite or NaN, near the ends of the exponent range, or far smaller
// than their neighbours), and all products on other CPUs, are multiplied as
// integer mantissas and gathered in 128-bit bins by their exponent.
//
// Non-finite terms follow IEEE arithmetic: a NaN term (NaN in a factor, or
// 0 * inf) makes the sum NaN, and so do infinities of both signs; infinities of
// one sign make it that infinity.  A product that overflows or underflows a
// double is still taken exactly.  A sum that reaches 2^2175 in magnitude, more
// than 2^127 of the largest products (only merges of sums get there), overflows
// as a floating-point sum would: it becomes the infinity of its sign.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrel {

struct ExactSum {
    static constexpr int kLimbs = 136;
    static constexpr int kLimbBits = 32;
    static constexpr int kLowestBit = -2176;  // the weight of bit 0 of limb 0 is 2^kLowestBit
    // Normalised, the top limb lies in (-kTopLimb, kTopLimb), so that its
    // negation does too; beyond, the sum has overflowed.
    static constexpr std::int64_t kTopLimb = std::int64_t{1} << 31;

    std::int64_t limb[kLimbs] = {};
    std::uint32_t unnormalised = 0;  // additions since every limb was last in [0, 2^32)
    bool nan = false;
    bool plus_infinity = false;
    bool minus_infinity = false;
};

// Adds w[i] * y[i * y_stride] for i < count.  y_stride may be 0 (a constant y)
// or negative.
void add_products(ExactSum& sum, const double* w, const double* y, std::size_t count,
                  std::ptrdiff_t y_stride = 1);

// Adds another sum, exactly.
void add(ExactSum& sum, const ExactSum& other);

// Brings every limb but the top one into [0, 2^32), carrying upwards; the top
// limb holds the sign.  The value does not change.  Two sums of the same value
// are then equal limb for limb, which is the form to store or send.
void normalise(ExactSum& sum);

// The sum rounded to the nearest double, ties to even; beyond the largest double
// it is an infinity.  An exact zero is +0.0.
double value(const ExactSum& sum);

}  // namespace kavrel
