#include "quad/panel_rule.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include <kavrel/rule.hpp>

#include "rule/rule_kernel.hpp"

namespace kavrel::detail {

EndRule end_rule(std::uint64_t n) {
    EndRule rule;
    rule.t.resize(n);
    rule.d.resize(n);
    rule.w.resize(n);
    std::vector<double> theta(n);
    rule_slice(n, 0, n, theta.data(), rule.w.data(), Nodes::angles);
    // Position i holds the angle of node n - i: the nodes of the upper half
    // (i >= n/2) have cos(theta) >= 0 and give the lower half their mirror
    // images, so the rule is exactly symmetric, as the package's rules are.
    for (std::uint64_t i = n / 2; i < n; ++i) {
        const std::uint64_t mirror = n - 1 - i;
        if (i == mirror) {  // the centre of an odd order
            rule.t[i] = 0.0;
            rule.d[i] = 1.0;
            continue;
        }
        const double c = std::cos(theta[i]);
        const double s = std::sin(theta[i]);
        rule.t[i] = c;
        rule.t[mirror] = -c;
        rule.d[i] = rule.d[mirror] = one_minus_cos(s, c);
        rule.w[mirror] = rule.w[i];
    }
    // The middle nodes of an n-point rule lie near +-pi / (2n); the sentinel sits
    // at 1/sqrt(2) of that in units of 1/n, off the centre, so that a point
    // where an integrand is special (the middle of an interval, a simple
    // fraction) is not where it is sampled.
    if (n >= 2) {
        rule.sentinel = 0.70710678118654752 / static_cast<double>(n);
        // Barycentric weights of the Gauss-Legendre nodes, (-1)^i sqrt((1 - t^2) w),
        // and the distances of the nodes from the points of evaluation.
        std::vector<double> v(n);
        for (std::uint64_t i = 0; i < n; ++i)
            v[i] = (i % 2 ? -1.0 : 1.0) * std::sqrt(rule.d[i] * (2.0 - rule.d[i])) * std::sqrt(rule.w[i]);
        const auto weights = [&](auto distance) {
            std::vector<double> out(n);
            double total = 0.0;
            for (std::uint64_t i = 0; i < n; ++i) total += out[i] = v[i] / distance(i);
            for (double& o : out) o /= total;
            return out;
        };
        rule.interpolation = weights([&](std::uint64_t i) { return rule.sentinel - rule.t[i]; });
        // 1 - t and -1 - t from the distances, without cancellation.
        rule.to_hi = weights([&](std::uint64_t i) { return rule.t[i] < 0.0 ? 2.0 - rule.d[i] : rule.d[i]; });
        rule.to_lo = weights([&](std::uint64_t i) { return rule.t[i] < 0.0 ? -rule.d[i] : rule.d[i] - 2.0; });
    }
    return rule;
}

const EndRule& kept_rule(std::uint64_t n) {
    constexpr int kKept = 10;  // 8, 16, ..., 4096
    static std::once_flag made[kKept];
    static std::unique_ptr<const EndRule> rules[kKept];
    int k = 0;
    while ((std::uint64_t{8} << k) < n) ++k;
    std::call_once(made[k], [k] { rules[k] = std::make_unique<const EndRule>(end_rule(std::uint64_t{8} << k)); });
    return *rules[k];
}

void lay_rule(const EndRule& rule, double l, double r, double* x, double* w, double* span) {
    // Placed from the nearer end, as every rule on an interval is.
    const IntervalMap map = interval_map(l, r);
    const std::size_t n = rule.t.size();
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = rule.t[i] < 0.0 ? from_a(map, rule.d[i]) : from_b(map, rule.d[i]);
        w[i] = map.half * rule.w[i];
        if (span != nullptr) span[i] = map.half * rule.d[i];
    }
}

double outermost_distance(std::uint64_t n) {
    if (n <= kLargestKeptOrder) return (n & (n - 1)) == 0 && n >= 8 ? kept_rule(n).d.front() : end_rule(n).d.front();
    // The first angle is near j0,1 / (n + 1/2), j0,1 the first zero of J0;
    // 1 - cos(theta) = 2 sin^2(theta / 2).
    const double theta = 2.404825557695773 / (static_cast<double>(n) + 0.5);
    const double s = std::sin(0.5 * theta);
    return 2.0 * s * s;
}

double narrowest_panel(std::uint64_t n, double scale, double room) {
    const double ulp = std::nextafter(scale, std::numeric_limits<double>::infinity()) - scale;
    return 2.0 * room * ulp / outermost_distance(n);
}

}  // namespace kavrel::detail
