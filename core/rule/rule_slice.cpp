// Any run of positions of a rule, and whole rules as the run [0, n).
#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include <kavrel/rule.hpp>

#include "runtime/cooperative.hpp"
#include "runtime/memory_limit.hpp"
#include "rule_kernel.hpp"
#include "tables.hpp"
#include "whole_rule.hpp"

namespace kavrel {
namespace detail {
namespace {

// Fewer mirror pairs than this (some 50 microseconds of work) are computed on
// the calling thread alone.
constexpr std::uint64_t kSerialBelowPairs = 2048;

// The stored orders, position by position.
void fill_tabulated(const Destination& to) {
    const std::uint64_t n = to.n;
    for (const Run& run : {first_run(to), to.second}) {
        for (std::uint64_t i = run.start; i < run.stop; ++i) {
            const QuadPair p = TablePair(n, n - i);
            const bool lower = 2 * i + 1 >= n;  // a lower-half node, or the centre
            double node = p.x();
            if (!to.map.identity) {
                // From the lower-half angle of the pair, as the kernels place it.
                const bool centre = 2 * i + 1 == n;
                double sin_theta, cos_theta;
                sin_cos(lower ? p.theta : TablePair(n, i + 1).theta, sin_theta, cos_theta);
                const double span = one_minus_cos(sin_theta, cos_theta);
                node = centre ? inside(to.map, to.map.mid) : lower ? from_b(to.map, span) : from_a(to.map, span);
                put(place_of(to, i), node, p.weight * to.map.half);
                continue;
            }
            if (to.nodes == Nodes::angles) {
                node = p.theta;
            } else if (to.nodes == Nodes::symmetric && !lower) {
                node = -TablePair(n, i + 1).x();  // minus its mirror, node i + 1
            } else if (to.nodes == Nodes::symmetric && 2 * i + 1 == n) {
                node = 0.0;
            }
            put(place_of(to, i), node, p.weight);
        }
    }
}

// The mirror pairs (lower-half indices k) that have a position in the
// destination: an upper-half position i < n/2 holds the mirror of node i + 1,
// any other position node n - i.  A run of positions gives at most two runs of
// consecutive k, the destination at most four; they are kept sorted and
// disjoint, so no pair is computed twice.
struct PairRuns {
    std::uint64_t begin[4];
    std::uint64_t end[4];
    int count = 0;

    void add(std::uint64_t b, std::uint64_t e) {
        if (b < e) {
            begin[count] = b;
            end[count++] = e;
        }
    }

    std::uint64_t pairs() const {
        std::uint64_t total = 0;
        for (int r = 0; r < count; ++r) total += end[r] - begin[r];
        return total;
    }
};

PairRuns pair_runs(const Destination& to) {
    const std::uint64_t n = to.n;
    const std::uint64_t half = n / 2;  // positions [0, half) are the upper half
    PairRuns found;
    for (const Run& run : {first_run(to), to.second}) {
        if (run.start >= run.stop) continue;
        found.add(run.start + 1, std::min(run.stop, half) + 1);
        const std::uint64_t lower_start = std::max(run.start, half);
        if (lower_start < run.stop) found.add(n - run.stop + 1, n - lower_start + 1);
    }
    // Sorted by their first pair, overlapping or touching runs joined.
    for (int i = 1; i < found.count; ++i)
        for (int j = i; j > 0 && found.begin[j] < found.begin[j - 1]; --j) {
            std::swap(found.begin[j], found.begin[j - 1]);
            std::swap(found.end[j], found.end[j - 1]);
        }
    PairRuns runs;
    for (int i = 0; i < found.count; ++i) {
        if (runs.count > 0 && found.begin[i] <= runs.end[runs.count - 1])
            runs.end[runs.count - 1] = std::max(runs.end[runs.count - 1], found.end[i]);
        else
            runs.add(found.begin[i], found.end[i]);
    }
    return runs;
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

MirrorKernel preferred_kernel() {
    NamedKernel kernels[3];
    usable_kernels(kernels);
    return kernels[0].fill;
}

void fill_slice(MirrorKernel kernel, const Destination& to, std::uint64_t piece,
                const StopCheck& stop_requested) {
    if (to.n <= kMaxTabulatedOrder) {
        fill_tabulated(to);
        return;
    }
    const PairRuns runs = pair_runs(to);
    if (runs.count == 0) return;
    // The runs laid end to end are the items that the threads share out; each
    // thread goes through its share a piece at a time, one run at a time.
    cooperative_for(runs.pairs(), kSerialBelowPairs, stop_requested,
                    [&](std::uint64_t begin, std::uint64_t end, const Poll& poll) {
        std::uint64_t offset = 0;  // index of the first pair of run r
        for (int r = 0; r < runs.count; ++r) {
            const std::uint64_t length = runs.end[r] - runs.begin[r];
            const std::uint64_t first = std::max(begin, offset);
            const std::uint64_t last = std::min(end, offset + length);
            for (std::uint64_t i = first; i < last; i += piece) {
                const std::uint64_t k = runs.begin[r] + (i - offset);
                kernel(to, k, k + std::min(piece, last - i));
                if (poll()) return;
            }
            offset += length;
        }
    });
}

void fill_rule(MirrorKernel kernel, std::uint64_t n, double* x, double* w, Nodes nodes) {
    fill_slice(kernel, Destination{n, 0, n, x, w, nodes});
}

std::pair<RuleVector, RuleVector> roots_legendre_with(MirrorKernel kernel, std::uint64_t n,
                                                      Nodes nodes, const StopCheck& stop_requested,
                                                      const IntervalMap& map) {
    // The largest vector of doubles; checked first so that nothing is allocated.
    if (n > kLargestVector)
        throw std::length_error("cannot create std::vector larger than max_size()");
    check_room(map, n);
    if (exceeds_available_memory(2.0 * sizeof(double) * static_cast<double>(n))) throw std::bad_alloc();
    // One block for both buffers (see rule_allocator.hpp); elements are left
    // uninitialised: the fill writes each once.
    SharedBlock* const block = n > 0 ? SharedBlock::make(n * sizeof(double)) : nullptr;
    const struct Hold {
        SharedBlock* block;
        ~Hold() {
            if (block != nullptr) block->release();
        }
    } hold{block};
    RuleVector x(n, RuleAllocator<double>(block, 0));
    RuleVector w(n, RuleAllocator<double>(block, 1));
    fill_slice(kernel, Destination{n, 0, n, x.data(), w.data(), nodes, map}, kPiecePairs, stop_requested);
    return {std::move(x), std::move(w)};
}

void check_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop) {
    if (start > stop || stop > n)
        throw std::invalid_argument("rule_slice(n=" + std::to_string(n) + ", start=" + std::to_string(start) +
                                    ", stop=" + std::to_string(stop) + ") needs 0 <= start <= stop <= n");
}

}  // namespace detail

void rule_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop, double* x, double* w,
                Nodes nodes, const StopCheck& stop_requested) {
    detail::check_slice(n, start, stop);
    detail::fill_slice(detail::preferred_kernel(), detail::Destination{n, start, stop, x, w, nodes},
                       detail::kPiecePairs, stop_requested);
}

void rule_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop, double* x, double* w, double a,
                double b, const StopCheck& stop_requested) {
    detail::check_slice(n, start, stop);
    const detail::IntervalMap map = detail::interval_map(a, b);
    detail::check_room(map, n);
    detail::fill_slice(detail::preferred_kernel(),
                       detail::Destination{n, start, stop, x, w, Nodes::symmetric, map}, detail::kPiecePairs,
                       stop_requested);
}

std::pair<RuleVector, RuleVector> roots_legendre(std::uint64_t n) {
    return roots_legendre(n, Nodes::reflected);
}

std::pair<RuleVector, RuleVector> roots_legendre(std::uint64_t n, Nodes nodes,
                                                 const StopCheck& stop_requested) {
    return detail::roots_legendre_with(detail::preferred_kernel(), n, nodes, stop_requested);
}

}  // namespace kavrel
