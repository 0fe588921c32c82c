// Gauss-Legendre rules laid on the panels of an adaptive integration.
//
// A panel [l, r] receives a rule of [-1, 1] node by node from the nearer end:
// l + h d on the side of l, r - h d on the side of r, with h = (r - l)/2 and d
// the node's distance from the nearer end of [-1, 1], kept accurate to a few
// ulps relative from the node's angle (d = sin^2 theta / (1 + |cos theta|)).
// A panel beside an end where the integrand is singular then sees the true
// distances, however narrow the panel; and no node lies on or outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavrel::detail {

// A rule on [-1, 1]: nodes t ascending, their distances d from the nearer end,
// and the weights.
//
// Symmetric rules of even order have no node at the centre, and every one of
// them gives exactly half the width to a step that lies between its two middle
// nodes: two such rules then agree, wrongly.  So each rule comes with a
// sentinel, a point just off the centre inside that gap, where f is compared
// with the polynomial through the rule's nodes: `interpolation` holds the
// barycentric weights that give that polynomial's value at the sentinel.
struct EndRule {
    std::vector<double> t;
    std::vector<double> d;
    std::vector<double> w;
    double sentinel = 0.0;               // in (0, 1): right of the centre
    std::vector<double> interpolation;   // sum_i interpolation[i] f(t_i) = p(sentinel)
    // The same for p(-1) and p(1): where two panels meet, their polynomials
    // carried to the common end must agree, or something lies between the end
    // and the outermost nodes, where neither panel looks.
    std::vector<double> to_lo;
    std::vector<double> to_hi;
};

// Orders up to this are made once per process and kept.
inline constexpr std::uint64_t kLargestKeptOrder = 4096;

// The n-point rule, 1 <= n <= kLargestKeptOrder.  Powers of two from 8 on are
// made once and kept; others are made on each call.
EndRule end_rule(std::uint64_t n);
const EndRule& kept_rule(std::uint64_t n);

// Places rule on [l, r] (l < r): x[i] strictly inside, w[i] = h w_i.  The
// node's distance from the end it was placed from goes to `span` when given:
// x - l on the side of l, r - x on the side of r, as exactly as h d rounds.
void lay_rule(const EndRule& rule, double l, double r, double* x, double* w, double* span = nullptr);

// The distance of the n-point rule's outermost node from its end of [-1, 1].
double outermost_distance(std::uint64_t n);

// The narrowest panel on which the n-point rule's nodes stay distinct doubles
// strictly inside, with at least `room` doubles between an end and its nearest
// node, for ends of magnitude up to `scale`.
double narrowest_panel(std::uint64_t n, double scale, double room);

}  // namespace kavrel::detail
