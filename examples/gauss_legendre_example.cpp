// Nodes, whole rules, slices, intervals and an exact integral
// with Kavrel from C++.
#include <kavrel/exact_sum.hpp>
#include <kavrel/rule.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    // Node k of the n-point rule: its angle theta, abscissa
    // x = cos(theta) and weight.
    const kavrel::QuadPair first = kavrel::GLPair(1000, 1);
    std::printf("GLPair(1000, 1): theta = %.17g, x = %.17g, "
                "weight = %.17g\n",
                first.theta, first.x(), first.weight);

    // A whole rule: abscissae ascending, weights beside them.
    // The vectors have an allocator of their own
    // (kavrel::RuleVector): use them as they are, or through
    // data() and size().
    const auto [x, w] = kavrel::roots_legendre(20);
    double integral = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        integral += w[i] * std::exp(x[i]);
    std::printf("integral of exp over [-1, 1] with 20 nodes: "
                "%.15f (exact %.15f)\n",
                integral, std::exp(1.0) - std::exp(-1.0));

    // The same rule into plain std::vectors of your own, in
    // SciPy's form (exact mirror images, centre +0.0), mapped to
    // [0, 2]: each node is placed from its nearer end, from its
    // angle, and never lands on or past an end.
    std::vector<double> t(20), v(20);
    kavrel::rule_slice(20, 0, 20, t.data(), v.data(), 0.0, 2.0);
    double length = 0.0;
    for (const double weight : v) length += weight;
    std::printf("first node on [0, 2]: %.17g, "
                "weights sum to %.17g\n",
                t[0], length);

    // Near an end that matters: the first node of order 3e8 on
    // [0, 1] keeps its few ulps of relative accuracy
    // (mid + half * x would round it to 0).
    double near, weight;
    kavrel::rule_slice(300000000, 0, 1, &near, &weight, 0.0, 1.0);
    std::printf("first node of order 3e8 on [0, 1]: %.17g\n",
                near);

    // A slice deep inside a rule far too large to hold:
    // positions [start, start + 4) of the 10^15-point rule, with
    // the bits the whole rule has there.
    const std::uint64_t n = 1000000000000000, start = n / 3;
    const auto symmetric = kavrel::Nodes::symmetric;
    double xs[4], ws[4];
    kavrel::rule_slice(n, start, start + 4, xs, ws, symmetric);
    std::printf("nodes %llu..%llu of 10^15: %.17g .. %.17g\n",
                static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(start + 3),
                xs[0], xs[3]);

    // The integral of cos over [-1, 1] with 10^6 nodes, streamed
    // in slices of 2^16 and summed exactly: the result is the
    // correctly rounded sum of all w_i cos(x_i), whatever the
    // slices.
    const std::uint64_t order = 1000000, chunk = 1 << 16;
    std::vector<double> cx(chunk), cw(chunk), cy(chunk);
    kavrel::ExactSum sum;
    for (std::uint64_t from = 0; from < order; from += chunk) {
        const std::uint64_t count = std::min(chunk, order - from);
        kavrel::rule_slice(order, from, from + count, cx.data(),
                           cw.data(), symmetric);
        for (std::uint64_t i = 0; i < count; ++i)
            cy[i] = std::cos(cx[i]);
        kavrel::add_products(sum, cw.data(), cy.data(), count);
    }
    std::printf("integral of cos over [-1, 1] with 10^6 nodes: "
                "%.17g (exact %.17g)\n",
                kavrel::value(sum), 2 * std::sin(1.0));
    return 0;
}
