// Gauss-Legendre rules of any order.
//
// GLPair(n, k) gives node k (1-based, angle increasing with k) of the n-point
// rule: orders up to 100 from stored tables, larger orders in constant time from
// an asymptotic formula in the zeros of J0 (within 3 ulp in the angle, 5 ulp in
// the weight).  Nodes past the middle of a rule are exact reflections
// (pi - theta, same weight) of nodes before it.
//
// A rule is laid out by position: position i (0-based) holds node k = n - i, so
// the abscissae ascend from about -1 to about +1.  roots_legendre(n) fills a
// whole rule in O(n) with one parallel loop; rule_slice fills any run of
// positions [start, stop) in O(stop - start), with the bits the whole rule has
// there, so a rule of any order can be made piece by piece, on any machine.
// roots_legendre_brute is the classical O(n^2) Newton solver, kept as an
// independent reference.
//
// Results never depend on the number of threads (OMP_NUM_THREADS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "quad_pair.hpp"
#include "rule_allocator.hpp"

namespace kavrel {

// Node k of the n-point rule.  Throws std::invalid_argument unless
// n >= 1 and 1 <= k <= n.
QuadPair GLPair(std::uint64_t n, std::uint64_t k);

// What a rule's first array holds.  Weights are the same in all three.
enum class Nodes {
    // x = cos(theta) of GLPair(n, n - i) at every position, bit for bit: the
    // upper half is cos(kPi - theta), the cosine of the rounded reflection.
    reflected,
    // The lower half as above; the upper half the exact negation of its mirror,
    // x[i] = -x[n - 1 - i], and the centre of an odd order +0.0, as SciPy and
    // NumPy lay out their rules.  Also the more accurate: kPi is pi rounded.
    symmetric,
    // The angles theta of GLPair(n, n - i) themselves, decreasing.
    angles,
};

// Asked now and then, only on the thread that called, whether to give up a long
// computation; an empty function never stops it.  It must not throw.
using StopCheck = std::function<bool()>;

// Thrown by a computation that a StopCheck stopped; its buffers are released and
// anything written to the caller's is incomplete.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "kavrel: computation stopped"; }
};

// Positions [start, stop) of the n-point rule into x[0 .. stop - start) and
// w[0 .. stop - start), in O(stop - start) time, with exactly the bits that
// roots_legendre(n, nodes) has at those positions, for every n up to 2^64 - 1.
// Throws std::invalid_argument, before writing anything, unless
// start <= stop <= n.
void rule_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop, double* x, double* w,
                Nodes nodes = Nodes::reflected, const StopCheck& stop_requested = {});

// The same positions of the n-point rule mapped to [a, b] (b < a allowed: the
// weights turn negative), exact at the ends.  Each node is its nearer end plus
// or minus (b - a)/2 times its distance from that end on [-1, 1], 1 - cos(theta)
// formed from the angle without cancellation, so the distance from the end
// keeps a few ulps of relative accuracy however close to it the node lies; no
// node lies on or outside [a, b].  The weights are w * (b - a)/2.  [-1, 1]
// itself gives the symmetric form unchanged (whose outermost nodes round to
// -1 and 1 from n = 3e8 on).  Throws std::invalid_argument, before writing
// anything, unless start <= stop <= n, a, b and b - a are finite, and at least
// n doubles lie strictly between a and b.
void rule_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop, double* x, double* w, double a,
                double b, const StopCheck& stop_requested = {});

using RuleVector = std::vector<double, RuleAllocator<double>>;

// The n-point rule as (abscissae, weights).  Position i holds GLPair(n, n - i)
// with x = cos(theta).  Throws std::length_error for n > 2^60 - 1 and
// std::bad_alloc when the buffers cannot be allocated; nothing leaks and no
// partial result is returned.
//
// RuleVector is a std::vector with its own allocator (it leaves elements
// uninitialised, for the parallel loop to touch first, and puts buffers of 32 MiB
// and more on huge pages), so it does not bind to
// const std::vector<double>&: pass x.data() and x.size(), or fill vectors of
// your own with rule_slice(n, 0, n, x.data(), w.data()).
std::pair<RuleVector, RuleVector> roots_legendre(std::uint64_t n);
std::pair<RuleVector, RuleVector> roots_legendre(std::uint64_t n, Nodes nodes,
                                                 const StopCheck& stop_requested = {});

// Maps count nodes and weights of a rule on [-1, 1] to [a, b] in place, from
// the nearer end as rule_slice does: x < 0 goes to a + (b - a)/2 * (1 + x),
// x > 0 to b - (b - a)/2 * (1 - x), x = 0 to the midpoint, and no node onto or
// past an end; w becomes w * (b - a)/2.  Given only x, a node's distance from
// its end is as exact as x holds it (near the ends x has lost it): use the
// rule_slice above, which works from the angles, where that matters.  [-1, 1]
// itself leaves the values untouched.  For b < a the weights turn negative:
// w . f(x) is then the oriented integral from a to b.  Throws
// std::invalid_argument unless a, b and b - a are finite and at least count
// doubles lie strictly between a and b.
void map_to_interval(double a, double b, double* x, double* w, std::size_t count);

// The n-point rule by Newton's method on the three-term recurrence, written to
// x[0..n-1] and w[0..n-1] (abscissae ascending, exact mirror images).  n <= 0
// writes nothing.
void roots_legendre_brute(std::int32_t n, double* x, double* w);
void roots_legendre_brute(std::int32_t n, double* x, double* w, const StopCheck& stop_requested);

}  // namespace kavrel
