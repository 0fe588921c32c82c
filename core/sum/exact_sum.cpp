#include <kavrel/exact_sum.hpp>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "exact_sum_kernels.hpp"
#include "exact_sum_terms.hpp"
#include "runtime/threads.hpp"

namespace kavrel {
namespace detail {

void add_products_avx2(ExactSum& sum, const double* w, const double* y, std::size_t count,
                       std::ptrdiff_t y_stride);
void add_products_avx512(ExactSum& sum, const double* w, const double* y, std::size_t count,
                         std::ptrdiff_t y_stride);

namespace {

// Batches this long are shared among threads, in pieces that each thread sums
// on its own.
constexpr std::size_t kParallelFrom = std::size_t{1} << 16;
constexpr std::size_t kPiece = std::size_t{1} << 15;

}  // namespace

int usable_exact_sum_kernels(NamedExactSumKernel (&out)[3]) {
    int count = 0;
#if defined(__x86_64__) && defined(KAVREL_X86_KERNELS)
    __builtin_cpu_init();
    // Unlike the rule kernels, these are short runs of additions with nothing
    // slow in them: the wider vectors win even at a lower clock.
    if (__builtin_cpu_supports("avx512f")) out[count++] = {"avx512", add_products_avx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) out[count++] = {"avx2", add_products_avx2};
#endif
    out[count++] = {"portable", add_products_portable};
    return count;
}

void add_products_with(ExactSumKernel kernel, ExactSum& sum, const double* w, const double* y,
                       std::size_t count, std::ptrdiff_t y_stride) {
    if (count < kParallelFrom) return kernel(sum, w, y, count, y_stride);
    // Exact parts add up to the same sum in any grouping, so neither the number
    // of threads nor which thread takes which piece can change the result.  The
    // pieces go to whichever thread is free: on a busy machine a thread that
    // waits for its core does not hold up the others.
    const std::size_t piece_length = kPiece;
    const std::size_t pieces = (count + piece_length - 1) / piece_length;
    std::vector<ExactSum> parts(static_cast<std::size_t>(region_threads()));
    // A kernel may allocate (its bins), and an exception must not leave an
    // OpenMP region: the first is kept and thrown after it.
    std::exception_ptr failure;
#pragma omp parallel num_threads(static_cast<int>(parts.size())) default(none) \
    shared(parts, kernel, w, y, count, y_stride, piece_length, pieces, failure)
    {
        ExactSum& part = parts[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic)
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            const std::size_t begin = piece * piece_length;
            try {
                kernel(part, w + begin, y + static_cast<std::ptrdiff_t>(begin) * y_stride,
                       std::min(piece_length, count - begin), y_stride);
            } catch (...) {
#pragma omp critical(kavrel_exact_sum_failure)
                if (!failure) failure = std::current_exception();
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
    for (const ExactSum& part : parts) add(sum, part);
}

}  // namespace detail

void add_products(ExactSum& sum, const double* w, const double* y, std::size_t count,
                  std::ptrdiff_t y_stride) {
    static const detail::ExactSumKernel preferred = [] {
        detail::NamedExactSumKernel kernels[3];
        detail::usable_exact_sum_kernels(kernels);
        return kernels[0].add;
    }();
    detail::add_products_with(preferred, sum, w, y, count, y_stride);
}

void normalise(ExactSum& sum) { detail::normalise_limbs(sum); }

void add(ExactSum& sum, const ExactSum& other) {
    ExactSum addend = other;
    detail::normalise_limbs(addend);
    detail::normalise_limbs(sum);
    // Normalised, no limb is far from 2^32 in magnitude: none can overflow.
    for (int i = 0; i < ExactSum::kLimbs; ++i) sum.limb[i] += addend.limb[i];
    detail::normalise_limbs(sum);
    sum.nan |= addend.nan;
    sum.plus_infinity |= addend.plus_infinity;
    sum.minus_infinity |= addend.minus_infinity;
}

double value(const ExactSum& sum) {
    ExactSum s = sum;
    detail::normalise_limbs(s);  // which finds an overflow
    if (s.nan || (s.plus_infinity && s.minus_infinity)) return std::numeric_limits<double>::quiet_NaN();
    if (s.plus_infinity) return std::numeric_limits<double>::infinity();
    if (s.minus_infinity) return -std::numeric_limits<double>::infinity();

    const bool negative = s.limb[ExactSum::kLimbs - 1] < 0;
    if (negative) {
        for (std::int64_t& l : s.limb) l = -l;
        detail::normalise_limbs(s);
    }
    int top = ExactSum::kLimbs - 1;
    while (top >= 0 && s.limb[top] == 0) --top;
    if (top < 0) return 0.0;

    // The three highest limbs, 65 to 96 significant bits, and whether anything
    // lies below them.
    auto limb_at = [&](int i) { return i >= 0 ? static_cast<detail::Uint128>(s.limb[i]) : 0; };
    const detail::Uint128 head = limb_at(top) << 64 | limb_at(top - 1) << 32 | limb_at(top - 2);
    bool sticky = false;
    for (int i = 0; i < top - 2; ++i) sticky |= s.limb[i] != 0;
    const int head_bit = ExactSum::kLimbBits * (top - 2) + ExactSum::kLowestBit;  // weight of head's bit 0
    const int high = 127 - __builtin_clzll(static_cast<std::uint64_t>(head >> 64));  // limb top is not 0
    const int exponent = high + head_bit;  // the sum lies in [2^exponent, 2^(exponent + 1))
    // The last bit kept: 53 bits for a normal double, fewer below 2^-1022.
    const int last_bit = std::max(exponent - 52, -1074);
    const int shift = last_bit - head_bit;  // at least 12
    std::uint64_t mantissa = 0;
    if (shift <= 96) {
        mantissa = static_cast<std::uint64_t>(head >> shift);
        const detail::Uint128 rest = head - (static_cast<detail::Uint128>(mantissa) << shift);
        const detail::Uint128 half = static_cast<detail::Uint128>(1) << (shift - 1);
        if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0))) ++mantissa;
    }
    // Otherwise the sum is below half the smallest subnormal and rounds to zero.
    // mantissa <= 2^53 is exact as a double, and ldexp rounds nothing: it gives
    // a subnormal or normal exactly, or overflows to infinity as rounding must.
    const double magnitude = std::ldexp(static_cast<double>(mantissa), last_bit);
    return negative ? -magnitude : magnitude;
}

}  // namespace kavrel
