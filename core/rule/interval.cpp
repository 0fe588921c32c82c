#include <cmath>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

#include <kavrel/rule.hpp>

#include "rule_kernel.hpp"

namespace kavrel {
namespace detail {
namespace {

// Doubles in increasing order as increasing integers (-0.0 taken as +0.0).
std::uint64_t ordered(double v) {
    if (v == 0.0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// How many doubles lie strictly between lo < hi; -0.0 and +0.0 count once.
std::uint64_t doubles_between(double lo, double hi) {
    return ordered(hi) - ordered(lo) - 1 - (lo < 0.0 && hi > 0.0 ? 1 : 0);
}

// The shortest text that reads back as the same double, as Python's repr.
std::string shortest(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

}  // namespace

IntervalMap interval_map(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(b - a))
        throw std::invalid_argument("the interval [a, b] needs finite a, b and b - a");
    if (a == -1.0 && b == 1.0) return {};
    double mid = (a + b) / 2;
    if (!std::isfinite(mid)) mid = a / 2 + b / 2;  // a + b overflows; the halves cannot
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    return {a, b, (b - a) / 2, mid, std::nextafter(lo, HUGE_VAL), std::nextafter(hi, -HUGE_VAL), false};
}

void check_room(const IntervalMap& map, std::uint64_t n) {
    if (map.identity || n == 0) return;
    const double lo = map.a < map.b ? map.a : map.b, hi = map.a < map.b ? map.b : map.a;
    const std::uint64_t room = lo < hi ? doubles_between(lo, hi) : 0;
    if (room < n)
        throw std::invalid_argument("the interval [" + shortest(map.a) + ", " + shortest(map.b) + "] holds " + std::to_string(room) +
                                    " doubles inside, too few for " + std::to_string(n) + " distinct nodes");
}

}  // namespace detail

void map_to_interval(double a, double b, double* x, double* w, std::size_t count) {
    const detail::IntervalMap map = detail::interval_map(a, b);
    if (map.identity) return;
    detail::check_room(map, count);
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = detail::map_node(map, x[i]);
        w[i] = w[i] * map.half;
    }
}

}  // namespace kavrel
