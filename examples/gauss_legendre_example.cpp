// Nodes, whole rules and an integral with Kavrel from C++.
#include <kavrel/rule.hpp>

#include <cmath>
#include <cstdio>

int main() {
    // Node k of the n-point rule: angle theta, abscissa x = cos(theta), weight.
    const kavrel::QuadPair first = kavrel::GLPair(1000, 1);
    std::printf("GLPair(1000, 1): theta = %.17g, x = %.17g, weight = %.17g\n", first.theta,
                first.x(), first.weight);

    // A whole rule: abscissae ascending, weights beside them.
    const auto [x, w] = kavrel::roots_legendre(20);
    double integral = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) integral += w[i] * std::exp(x[i]);
    std::printf("integral of exp over [-1, 1] with 20 nodes: %.15f (exact %.15f)\n", integral,
                std::exp(1.0) - std::exp(-1.0));
    return 0;
}
