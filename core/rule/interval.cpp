#include <cmath>
#include <stdexcept>

#include <kavrel/rule.hpp>

#include "rule_kernel.hpp"

namespace kavrel {
namespace detail {

Affine affine_map(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(b - a))
        throw std::invalid_argument("the interval [a, b] needs finite a, b and b - a");
    if (a == -1.0 && b == 1.0) return {};
    double mid = (a + b) / 2;
    if (!std::isfinite(mid)) mid = a / 2 + b / 2;  // a + b overflows; the halves cannot
    return {(b - a) / 2, mid, false};
}

}  // namespace detail

void map_to_interval(double a, double b, double* x, double* w, std::size_t count) {
    const detail::Affine map = detail::affine_map(a, b);
    if (map.identity) return;
    for (std::size_t i = 0; i < count; ++i) detail::put_node<true>(map, {x + i, w + i}, x[i], w[i]);
}

}  // namespace kavrel
