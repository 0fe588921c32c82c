// Whole-rule kernels for orders above 100.
//
// A kernel computes the mirror pairs k_begin <= k < k_end (1-based lower-half
// indices, k <= ceil(n/2)) of the n-point rule and writes those of their two
// positions that lie in its destination: node k at position n - k, and its
// reflection, node n + 1 - k, at position k - 1, with the same weight.  The
// centre of an odd order is one position.  Every kernel gives the very bits of
// GLPair and QuadPair::x(): the formula is evaluated once per pair, for a block
// of consecutive pairs at a time, with each lane of a SIMD vector doing the
// scalar operations in the scalar order.  Only sin and cos stay scalar: they are
// the platform's, and the result must match them bit for bit.
#pragma once

#include <cmath>
#include <cstdint>

#include <kavrel/rule.hpp>

namespace kavrel::detail {

// The map of [-1, 1] onto an interval [a, b] that keeps the nodes exact at the
// ends.  mid + half * t keeps t's absolute error but loses a node's distance
// from the nearer end, which is what an integrand singular there depends on
// (on [0, 1] the first node of order 3e8 would round to 0).  So a node is
// placed from its nearer end instead: a + half * (1 + t) on the side of a,
// b - half * (1 - t) on the side of b, with 1 -+ t formed from the node's angle
// without cancellation, and never on or past an end.
struct IntervalMap {
    double a = -1.0;
    double b = 1.0;
    double half = 1.0;     // (b - a) / 2, negative when b < a
    double mid = 0.0;      // the centre of an odd order
    double lowest = -1.0;  // the first double inside the interval from its lower end
    double highest = 1.0;  // and from its upper end
    bool identity = true;  // [-1, 1] itself: the values are left untouched
};

// The map onto [a, b]; throws std::invalid_argument unless a, b and b - a are
// finite.  An empty interval is refused by check_room, which finds no room.
IntervalMap interval_map(double a, double b);

// Throws std::invalid_argument when fewer than n doubles lie strictly between
// the ends: the nodes could not be distinct doubles inside the interval.
void check_room(const IntervalMap& map, std::uint64_t n);

// A run of positions [start, stop) of a rule: position i goes to x[i - start]
// and w[i - start].
struct Run {
    std::uint64_t start = 0;
    std::uint64_t stop = 0;
    double* x = nullptr;
    double* w = nullptr;
};

// Where a kernel writes: positions [start, stop) of the n-point rule, and
// optionally a second run, in the form `nodes`, or mapped to an interval by
// `map` as they are written.  A run and its mirror image, held together, are computed a pair of
// nodes at a time.
struct Destination {
    std::uint64_t n;
    std::uint64_t start;
    std::uint64_t stop;
    double* x;
    double* w;
    Nodes nodes;        // Nodes::symmetric whenever the map is not the identity
    IntervalMap map = {};
    Run second = {};
};

// The place of one node, or none (null pointers).
struct Place {
    double* x;
    double* w;
};

// The helpers below have internal linkage: the kernel units include them
// compiled for wider instruction sets, and an inline function with external
// linkage from such a unit could be the copy the linker keeps for every caller.
namespace {

inline bool holds(const Run& run, std::uint64_t i) { return i - run.start < run.stop - run.start; }  // unsigned: wraps below start

inline Run first_run(const Destination& to) { return {to.start, to.stop, to.x, to.w}; }

inline Place place_of(const Destination& to, std::uint64_t i) {
    if (i - to.start < to.stop - to.start) return {to.x + (i - to.start), to.w + (i - to.start)};
    if (holds(to.second, i)) return {to.second.x + (i - to.second.start), to.second.w + (i - to.second.start)};
    return {nullptr, nullptr};
}

// Whether one run of the destination holds all positions [first, last].
inline bool same_run(const Destination& to, std::uint64_t first, std::uint64_t last) {
    for (const Run& run : {first_run(to), to.second})
        if (holds(run, first) && holds(run, last)) return true;
    return false;
}

// Rounding can put a node that lies a fraction of an ulp from an end onto it;
// such a node becomes the nearest double inside.
inline double inside(const IntervalMap& map, double x) {
    return x < map.lowest ? map.lowest : x > map.highest ? map.highest : x;
}

// 1 - cos(theta) for 0 <= theta <= pi/2 as sin^2 / (1 + cos): no cancellation,
// so it keeps a few ulps relative accuracy however small theta is.
inline double one_minus_cos(double sin_theta, double cos_theta) {
    return (sin_theta * sin_theta) / (1.0 + cos_theta);
}

// The node at distance `span` (in half-widths) from the end a, or from the end b.
inline double from_a(const IntervalMap& map, double span) { return inside(map, map.a + map.half * span); }
inline double from_b(const IntervalMap& map, double span) { return inside(map, map.b - map.half * span); }

// A node t of [-1, 1], given as a double, on the interval: its distance from the
// nearer end is as exact as t holds it (1 - |t| is exact for |t| >= 1/2).
inline double map_node(const IntervalMap& map, double t) {
    if (t < 0.0) return from_a(map, 1.0 + t);
    if (t > 0.0) return from_b(map, 1.0 - t);
    return inside(map, map.mid);
}

// sin and cos of one angle.  glibc's sincos gives the very bits of its sin and
// cos (the kernel identity driver checks that) for little more than one of them.
inline void sin_cos(double theta, double& sin_theta, double& cos_theta) {
#if defined(__GLIBC__)
    ::sincos(theta, &sin_theta, &cos_theta);
#else
    sin_theta = std::sin(theta);
    cos_theta = std::cos(theta);
#endif
}

inline void put(Place at, double node, double weight) {
    *at.x = node;
    *at.w = weight;
}

}  // namespace

using MirrorKernel = void (*)(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);

struct NamedKernel {
    const char* name;
    MirrorKernel fill;
};

// One kernel per instruction set, each in a translation unit of its own so that
// only that unit is compiled for the wider instructions.
void mirror_pairs_portable(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);
void mirror_pairs_avx2(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);
void mirror_pairs_avx512(const Destination& to, std::uint64_t k_begin, std::uint64_t k_end);

// The kernels this CPU can run, the preferred first; the last is always the
// portable one.
int usable_kernels(NamedKernel (&out)[3]);

}  // namespace kavrel::detail
