// Every whole-rule kernel this CPU can run must give, position by position, the
// very bits of the per-node definition: GLPair(n, n - i) with x = cos(theta).
// Run it once per thread count; the result must not depend on it either.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rule.hpp"
#include "whole_rule.hpp"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int check(const kavrel::detail::NamedKernel& kernel, std::uint64_t n) {
    const auto rule = kavrel::detail::roots_legendre_with(kernel.fill, n);
    if (rule.first.size() != n || rule.second.size() != n) {
        std::printf("%s n=%" PRIu64 ": wrong length\n", kernel.name, n);
        return 1;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const kavrel::QuadPair p = kavrel::GLPair(n, n - i);
        if (!same_bits(rule.first[i], p.x()) || !same_bits(rule.second[i], p.weight)) {
            std::printf("%s n=%" PRIu64 " i=%" PRIu64 ": (%.17g, %.17g) != (%.17g, %.17g)\n",
                        kernel.name, n, i, rule.first[i], rule.second[i], p.x(), p.weight);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main() {
    std::vector<std::uint64_t> orders;
    for (std::uint64_t n = 0; n <= 2000; ++n) orders.push_back(n);
    for (std::uint64_t n : {4095, 4096, 4097, 65535, 65536, 100001, 1000000, 1000001})
        orders.push_back(n);

    kavrel::detail::NamedKernel kernels[3];
    const int count = kavrel::detail::usable_kernels(kernels);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        int kernel_failures = 0;
        for (std::uint64_t n : orders) kernel_failures += check(kernels[i], n);
        std::printf("kernel %-8s %zu orders, %d mismatching\n", kernels[i].name, orders.size(),
                    kernel_failures);
        failures += kernel_failures;
    }
    return failures == 0 ? 0 : 1;
}
