#include <omp.h>
#include <sys/sysinfo.h>

#include <new>
#include <stdexcept>

#include "after_fork.hpp"
#include "rule.hpp"
#include "rule_kernel.hpp"
#include "tables.hpp"
#include "whole_rule.hpp"

namespace kavrel {
namespace detail {
namespace {

// Whether a rule of n nodes needs more memory than the machine has, swap
// included.  Linux grants such requests piecemeal and kills the process while
// the rule is written; refusing up front turns that into std::bad_alloc.
bool exceeds_machine_memory(std::uint64_t n) {
    if (n <= (std::uint64_t{1} << 16)) return false;  // 1 MiB: no system call for small rules
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return false;
    const double total = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
                         static_cast<double>(info.mem_unit);
    return 2.0 * sizeof(double) * static_cast<double>(n) > total;
}

}  // namespace

int usable_kernels(NamedKernel (&out)[3]) {
    int count = 0;
#if defined(__x86_64__) && defined(KAVREL_X86_KERNELS)
    __builtin_cpu_init();
    // AVX2 ranks first even where AVX-512 exists: 512-bit arithmetic lowers the
    // core's clock for milliseconds, and the sin and cos calls, which are most
    // of the work, then run slower than the wider arithmetic saves.
    if (__builtin_cpu_supports("avx2")) out[count++] = {"avx2", mirror_pairs_avx2};
    if (__builtin_cpu_supports("avx512f")) out[count++] = {"avx512", mirror_pairs_avx512};
#endif
    out[count++] = {"portable", mirror_pairs_portable};
    return count;
}

void fill_rule(MirrorKernel kernel, std::uint64_t n, double* xs, double* ws) {
    if (n <= kMaxTabulatedOrder) {
#pragma omp parallel for schedule(static) default(none) shared(n, xs, ws) if(threads_usable())
        for (std::uint64_t i = 0; i < n; ++i) {
            const QuadPair p = TablePair(n, n - i);
            xs[i] = p.x();
            ws[i] = p.weight;
        }
    } else {
        // One formula evaluation per mirror pair; each thread takes a contiguous
        // share of the pairs, as a static schedule would.
        const std::uint64_t pairs = n / 2 + n % 2;
#pragma omp parallel default(none) shared(n, pairs, kernel, xs, ws) if(threads_usable())
        {
            const auto threads = static_cast<std::uint64_t>(omp_get_num_threads());
            const auto t = static_cast<std::uint64_t>(omp_get_thread_num());
            const std::uint64_t q = pairs / threads;
            const std::uint64_t r = pairs % threads;
            const std::uint64_t begin = t * q + (t < r ? t : r);
            const std::uint64_t end = begin + q + (t < r ? 1 : 0);
            kernel(n, begin + 1, end + 1, xs, ws);
        }
    }
}

std::pair<RuleVector, RuleVector> roots_legendre_with(MirrorKernel kernel, std::uint64_t n) {
    // The largest vector of doubles; checked first so that nothing is allocated.
    if (n > (std::uint64_t{1} << 60) - 1)
        throw std::length_error("cannot create std::vector larger than max_size()");
    if (exceeds_machine_memory(n)) throw std::bad_alloc();
    RuleVector x(n);  // elements left uninitialised: fill_rule writes each once
    RuleVector w(n);
    fill_rule(kernel, n, x.data(), w.data());
    return {std::move(x), std::move(w)};
}

}  // namespace detail

std::pair<RuleVector, RuleVector> roots_legendre(std::uint64_t n) {
    detail::NamedKernel kernels[3];
    detail::usable_kernels(kernels);
    return detail::roots_legendre_with(kernels[0].fill, n);
}

}  // namespace kavrel
