// Warm whole-rule computation against the floor, in one run:
//   bench_core [n] [rounds] [only]
// (only: run just the variant whose name contains it, e.g. "avx2" under a profiler)
// Buffers are allocated and touched once, then every variant fills them again,
// the variants taking turns round after round so that a noisy moment of the
// machine does not fall on one of them alone; the best time of each is
// reported in nanoseconds per node.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "floor.hpp"
#include "rule/whole_rule.hpp"

namespace {

struct Variant {
    std::string name;
    std::function<void()> fill;
    double best = 1e300;
};

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
    const std::string only = argc > 3 ? argv[3] : "";
    std::vector<double> x(n), w(n);

    std::vector<Variant> variants;
    variants.push_back({"floor (sin + 2 cos)", [&] { floor_fill(n, x.data(), w.data()); }});
    variants.push_back({"floor_sym (sin + cos)", [&] { floor_sym_fill(n, x.data(), w.data()); }});
    variants.push_back({"floor mapped (sin + sincos)", [&] { floor_mapped_fill(n, x.data(), w.data()); }});
    kavrel::detail::NamedKernel kernels[3];
    const int count = kavrel::detail::usable_kernels(kernels);
    for (int i = 0; i < count; ++i) {
        const auto kernel = kernels[i].fill;
        variants.push_back({std::string("kernel ") + kernels[i].name,
                            [&, kernel] { kavrel::detail::fill_rule(kernel, n, x.data(), w.data()); }});
        // The package's rule: the upper half negated, one cosine per pair fewer.
        variants.push_back({std::string("kernel ") + kernels[i].name + " symmetric", [&, kernel] {
            kavrel::detail::fill_rule(kernel, n, x.data(), w.data(), kavrel::Nodes::symmetric);
        }});
        // The same on [0, 1], each node placed from its nearer end.
        variants.push_back({std::string("kernel ") + kernels[i].name + " on [0, 1]", [&, kernel] {
            kavrel::detail::fill_slice(kernel, {n, 0, n, x.data(), w.data(), kavrel::Nodes::symmetric,
                                                kavrel::detail::interval_map(0.0, 1.0)});
        }});
    }
    if (!only.empty()) {
        std::vector<Variant> chosen;
        for (Variant& v : variants)
            if (v.name.find(only) != std::string::npos) chosen.push_back(v);
        variants = chosen;
        if (variants.empty()) return 1;
    }
    for (int r = 0; r < rounds; ++r) {
        for (Variant& v : variants) {
            const auto start = std::chrono::steady_clock::now();
            v.fill();
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            v.best = std::min(v.best, elapsed.count() / static_cast<double>(n) * 1e9);
        }
    }
    std::printf("warm computation, n = %" PRIu64 ", %d threads, best of %d rounds\n", n,
                omp_get_max_threads(), rounds);
    const bool with_floor = variants[0].name.rfind("floor", 0) == 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        std::printf("  %-30s %7.2f ns/node", variants[i].name.c_str(), variants[i].best);
        if (with_floor && i > 0)
            std::printf("   %.2fx floor%s", variants[i].best / variants[0].best,
                        i == 1 ? "   (used by roots_legendre)" : "");
        std::printf("\n");
    }
    return 0;
}
