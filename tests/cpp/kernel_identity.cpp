// Every whole-rule kernel this CPU can run must give, position by position, the
// very bits of the per-node definition: GLPair(n, n - i) with x = cos(theta),
// its angle, or the package's symmetric node, for whole rules and for any slice
// of them, whatever the piece size.  Run it once per thread count; the result
// must not depend on that either.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <kavrel/rule.hpp>

#include "rule/whole_rule.hpp"

namespace {

using kavrel::Nodes;
using kavrel::detail::IntervalMap;
using kavrel::detail::Destination;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char* name_of(Nodes nodes) {
    return nodes == Nodes::reflected ? "reflected" : nodes == Nodes::symmetric ? "symmetric" : "angles";
}

// Position i of the n-point rule by its definition, one node at a time.
void expected_at(std::uint64_t n, std::uint64_t i, Nodes nodes, const IntervalMap& map, double& x, double& w) {
    const kavrel::QuadPair p = kavrel::GLPair(n, n - i);
    w = p.weight;
    if (nodes == Nodes::angles) {
        x = p.theta;
    } else if (nodes == Nodes::symmetric && 2 * i + 1 == n) {
        x = 0.0;
    } else if (nodes == Nodes::symmetric && i < n / 2) {
        x = -kavrel::GLPair(n, i + 1).x();  // minus the mirror node
    } else {
        x = p.x();
    }
    if (!map.identity) {
        // From the nearer end, by the lower-half angle of the pair.
        const bool lower = 2 * i + 1 >= n;
        const double theta = kavrel::GLPair(n, lower ? n - i : i + 1).theta;
        const double span = std::sin(theta) * std::sin(theta) / (1.0 + std::cos(theta));
        x = 2 * i + 1 == n ? map.mid : lower ? map.b - map.half * span : map.a + map.half * span;
        x = std::min(std::max(x, map.lowest), map.highest);
        w = w * map.half;
    }
}

int check_slice(const kavrel::detail::NamedKernel& kernel, std::uint64_t n, std::uint64_t start,
                std::uint64_t stop, Nodes nodes, std::uint64_t piece, const IntervalMap& map = {}) {
    const std::uint64_t count = stop - start;
    // One guard element past the end on each side, to see stray writes.
    std::vector<double> x(count + 2, -7.0), w(count + 2, -7.0);
    kavrel::detail::fill_slice(kernel.fill, Destination{n, start, stop, x.data() + 1, w.data() + 1, nodes, map},
                               piece);
    if (x[0] != -7.0 || w[0] != -7.0 || x[count + 1] != -7.0 || w[count + 1] != -7.0) {
        std::printf("%s n=%" PRIu64 " [%" PRIu64 ", %" PRIu64 "): wrote outside\n", kernel.name, n, start, stop);
        return 1;
    }
    for (std::uint64_t i = start; i < stop; ++i) {
        double ex, ew;
        expected_at(n, i, nodes, map, ex, ew);
        if (!same_bits(x[i - start + 1], ex) || !same_bits(w[i - start + 1], ew)) {
            std::printf("%s %s piece %" PRIu64 " n=%" PRIu64 " [%" PRIu64 ", %" PRIu64 ") i=%" PRIu64
                        ": (%.17g, %.17g) != (%.17g, %.17g)\n",
                        kernel.name, name_of(nodes), piece, n, start, stop, i, x[i - start + 1],
                        w[i - start + 1], ex, ew);
            return 1;
        }
    }
    return 0;
}

// Two runs of positions into one buffer, the first run first.
int check_runs(const kavrel::detail::NamedKernel& kernel, std::uint64_t n, const std::uint64_t (&r)[4], Nodes nodes,
               std::uint64_t piece) {
    const std::uint64_t first = r[1] - r[0], count = first + r[3] - r[2];
    std::vector<double> x(count + 2, -7.0), w(count + 2, -7.0);
    Destination to{n, r[0], r[1], x.data() + 1, w.data() + 1, nodes};
    to.second = {r[2], r[3], x.data() + 1 + first, w.data() + 1 + first};
    kavrel::detail::fill_slice(kernel.fill, to, piece);
    int failures = x[0] != -7.0 || x[count + 1] != -7.0 || w[0] != -7.0 || w[count + 1] != -7.0;
    for (std::uint64_t at = 0; at < count; ++at) {
        const std::uint64_t i = at < first ? r[0] + at : r[2] + (at - first);
        double ex, ew;
        expected_at(n, i, nodes, {}, ex, ew);
        failures += !same_bits(x[at + 1], ex) || !same_bits(w[at + 1], ew);
    }
    if (failures)
        std::printf("%s %s n=%" PRIu64 " runs [%" PRIu64 ", %" PRIu64 ") [%" PRIu64 ", %" PRIu64 "): wrong\n",
                    kernel.name, name_of(nodes), n, r[0], r[1], r[2], r[3]);
    return failures != 0;
}

int check_kernel(const kavrel::detail::NamedKernel& kernel) {
    const Nodes all_nodes[] = {Nodes::reflected, Nodes::symmetric, Nodes::angles};
    int failures = 0;
    long slices = 0;
    auto slice = [&](std::uint64_t n, std::uint64_t start, std::uint64_t stop, Nodes nodes,
                     std::uint64_t piece = kavrel::detail::kPiecePairs) {
        ++slices;
        failures += check_slice(kernel, n, start, stop, nodes, piece);
    };

    // Whole rules of every small order, and larger orders around block and piece sizes.
    std::vector<std::uint64_t> orders;
    for (std::uint64_t n = 0; n <= 2000; ++n) orders.push_back(n);
    for (std::uint64_t n : {4095, 4096, 4097, 65535, 65536, 100001, 1000000, 1000001}) orders.push_back(n);
    for (const Nodes nodes : all_nodes)
        for (std::uint64_t n : orders) slice(n, 0, n, nodes);

    // Piece sizes change where the work is cut, never the bits.
    for (const std::uint64_t piece : {1, 2, 7, 8, 9, 4096})
        for (std::uint64_t n : {1, 2, 3, 100, 101, 102, 1001, 1002, 40001})
            for (const Nodes nodes : all_nodes) slice(n, 0, n, nodes, piece);

    // Slices: inside one half, across the middle, at the ends, empty.
    std::mt19937_64 random(12345);
    for (std::uint64_t n : {1, 2, 3, 4, 5, 99, 100, 101, 102, 103, 1000, 1001, 8191, 8192}) {
        const std::uint64_t half = n / 2;
        const std::uint64_t cases[][2] = {{0, 0},          {n, n},          {0, 1},        {n - 1, n},
                                          {half, half + 1}, {0, half},       {half, n},     {n / 4, 3 * n / 4 + 1},
                                          {1, n - 1},      {half / 2, half}, {half + 1, n}, {n > 0 ? half - 1 : 0, half + 2 < n ? half + 2 : n}};
        for (const auto& c : cases)
            if (c[0] <= c[1] && c[1] <= n)
                for (const Nodes nodes : all_nodes) slice(n, c[0], c[1], nodes, 5);
        for (int r = 0; r < 20; ++r) {
            std::uint64_t a = random() % (n + 1), b = random() % (n + 1);
            if (a > b) std::swap(a, b);
            for (const Nodes nodes : all_nodes) slice(n, a, b, nodes, 1 + random() % 64);
        }
    }
    for (int r = 0; r < 40; ++r) {
        const std::uint64_t n = 101 + random() % 10000000;
        const std::uint64_t start = random() % n;
        const std::uint64_t stop = start + std::min<std::uint64_t>(n - start, random() % 3000);
        for (const Nodes nodes : all_nodes) slice(n, start, stop, nodes);
    }

    // Deep inside huge orders, where k exceeds 2^50 or 2^53: the blocks must still
    // give GLPair's bits.
    const std::uint64_t max = ~std::uint64_t{0};
    const std::uint64_t huge[] = {(std::uint64_t{1} << 40) + 1, std::uint64_t{1} << 52, (std::uint64_t{1} << 53) + 1,
                                  (std::uint64_t{1} << 63) + 1, std::uint64_t{1} << 63, max, max - 1};
    for (const std::uint64_t n : huge) {
        const std::uint64_t half = n / 2;
        const std::uint64_t at[] = {0, 1000, n / 3, half - 200, half - 60, half + 1, n - 300};
        for (const std::uint64_t start : at)
            for (const Nodes nodes : all_nodes) slice(n, start, start + 200 < n ? start + 200 : n, nodes, 13);
        for (const Nodes nodes : all_nodes) slice(n, half - 100, half + 100, nodes);
    }

    // A run with a second run: a run and its mirror image (computed in pairs),
    // runs that meet, and runs apart, in either order.
    for (std::uint64_t n : {7, 100, 101, 1000, 1001, 100000, 100001}) {
        const std::uint64_t half = n / 2;
        const std::uint64_t runs[][4] = {{0, 10, n - 10, n},           {half - 3, half, half + (n % 2), half + 3 + (n % 2)},
                                         {n / 4, n / 3, n - n / 3, n - n / 4}, {n - 5, n, 0, 5},
                                         {2, 4, 4, 6},                {1, 3, half, n}};
        for (const auto& r : runs)
            if (r[0] <= r[1] && r[1] <= n && r[2] <= r[3] && r[3] <= n && (r[1] <= r[2] || r[3] <= r[0]))
                for (const Nodes nodes : all_nodes) {
                    ++slices;
                    failures += check_runs(kernel, n, r, nodes, 3);
                }
    }

    // Mapped to intervals as the slices are written: whole rules, and slices
    // with a mirror image and without.
    const double intervals[][2] = {{0.0, 1.0},       {2.0, -3.0},   {-1e308, 7e307}, {1.0, 1.0 + 1e-9},
                                   {1000.0, 1001.0}, {-2.6880167697271418, -1.9608264327751361}};
    for (const auto& ab : intervals) {
        const IntervalMap map = kavrel::detail::interval_map(ab[0], ab[1]);
        for (std::uint64_t n : {1, 2, 3, 100, 101, 1000, 1001, 100001}) {
            slices += 2;
            failures += check_slice(kernel, n, 0, n, Nodes::symmetric, kavrel::detail::kPiecePairs, map);
            failures += check_slice(kernel, n, n / 3, n, Nodes::symmetric, 7, map);
        }
    }

    std::printf("kernel %-8s %ld slices, %d mismatching\n", kernel.name, slices, failures);
    return failures;
}

}  // namespace

// The mapped kernels take sin and cos of one angle from one sincos call: it must
// give the very bits of sin and cos on this platform, over the angles of the
// lower half of a rule and beyond.
int check_sin_cos() {
    std::mt19937_64 random(2024);
    std::uniform_real_distribution<double> uniform(0.0, 1.5707963267948966);
    long mismatches = 0, count = 0;
    // Called through pointers, so that the compiler cannot merge them into sincos.
    double (*volatile sine)(double) = ::sin;
    double (*volatile cosine)(double) = ::cos;
    auto check = [&](double theta) {
        double s, c;
        kavrel::detail::sin_cos(theta, s, c);
        mismatches += !same_bits(s, sine(theta)) || !same_bits(c, cosine(theta));
        ++count;
    };
    for (int i = 0; i < 4000000; ++i) check(uniform(random));
    for (double theta = 1e-19; theta < 1.0; theta *= 1.001) check(theta);  // tiny angles of huge orders
    for (std::uint64_t n : {101, 1000, 1000001})
        for (std::uint64_t k = 1; k <= (n + 1) / 2; k += 1 + k / 64) check(kavrel::GLPair(n, k).theta);
    std::printf("sincos: %ld angles, %ld differing from sin and cos\n", count, mismatches);
    return mismatches != 0;
}

int main() {
    int failures = check_sin_cos();
    kavrel::detail::NamedKernel kernels[3];
    const int count = kavrel::detail::usable_kernels(kernels);
    for (int i = 0; i < count; ++i) failures += check_kernel(kernels[i]);

    // The public entry points: bounds checked before anything is written.
    double x = -7.0, w = -7.0;
    for (const auto& bad : {std::pair<std::uint64_t, std::uint64_t>{3, 2}, {0, 6}, {6, 6}, {~0ull, 0}}) {
        try {
            kavrel::rule_slice(5, bad.first, bad.second, &x, &w);
            std::printf("rule_slice(5, %" PRIu64 ", %" PRIu64 ") did not throw\n", bad.first, bad.second);
            ++failures;
        } catch (const std::invalid_argument&) {
        }
    }
    if (x != -7.0 || w != -7.0) {
        std::printf("rule_slice with bad bounds wrote\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
