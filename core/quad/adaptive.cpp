// Integration to a tolerance by Gauss-Legendre rules on panels.
//
// Round by round:
//
// 1. Each piece of the interval (between break points; an infinite piece is
//    mapped onto [0, 1) by x = c +- t / (1 - t)) gets the rules of 8, 16 and 32
//    nodes, 57 points with a sentinel (below), in one call of f.  If Q8, Q16 and
//    Q32 agree twice, the answer is Q32: an analytic integrand costs one call.
//    Twice, because an integrand can vanish at the nodes of two rules by luck.
// 2. Otherwise the panels whose errors add up to more than the tolerance are
//    refined, worst first, all of them with one call of f per round:
//    - by doubling the order (p) where f oscillates along the nodes (crosses
//      its mean at an eighth of them: the rule does not resolve it yet) or where
//      the estimates converge faster than N^-3 per doubling; a rule of any
//      order costs O(N), so oscillation stays cheap;
//    - by bisection (h) elsewhere, where convergence is algebraic: jumps,
//      kinks, singularities, narrow peaks.  The halves start at half the order.
//      Where the nodes show a step, away from the ends of its piece, the panel
//      is cut at the two nodes around it instead, so that the part holding it
//      shrinks by the nodes' spacing rather than by half.
//    A panel's error is |Q_N - Q_N/2| on it, and more where what follows shows
//    something the two rules may both have missed; for a step, the step times
//    the weights beside it (the separation theorem of Chebyshev, Markov and
//    Stieltjes bounds the rule's error by that).
// 3. Symmetric rules of even order have no node at the centre, and give exactly
//    half the width to a step between their middle nodes: two of them then
//    agree, wrongly.  Each rule has a sentinel point just off the centre, where
//    f must match the rule's polynomial.
// 4. A panel does not look at the strip between an end and its outermost node.
//    Where two panels meet, their polynomials carried to the common end must
//    agree; if they do not, f is evaluated two ulps either side of the end (a
//    step right at the end, as at a simple fraction of the interval, then hides
//    nothing), and otherwise the strips count as error until bisection narrows
//    them.
// 5. A panel touching an end of a piece that keeps being bisected holds an end
//    singularity.  The totals after each halving form a sequence whose error is
//    a sum of geometric terms (x^a gives (2^-(a+1))^k; log x, k 2^-k), and
//    Wynn's epsilon algorithm finds the limit once the rest of the interval has
//    settled.  Only ends are extrapolated: an interior singularity has to be
//    given as a break point.  Where the doubles near an end are coarse, f at the
//    last double before it must follow the power law that f shows just before.
// 6. Before an answer that needed subdivision is accepted, every panel is
//    sampled at least as densely as a rule of 512 nodes samples the whole piece:
//    a narrow peak that the first rules missed, far from where refinement went,
//    shows there (Gander and Gautschi's three sech peaks).
// 7. Rounding: a panel whose rules agree to the rounding of their sums, or whose
//    estimates stop improving near that level after they had converged, is not
//    raised further; if the tolerance is not met, the integration stops there.
//
// The error reported is the sum of the panels' errors (for an extrapolated end,
// the changes seen in the epsilon table): never below what was observed.
#include "quad/adaptive.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <kavrel/exact_sum.hpp>

#include "quad/extrapolation.hpp"
#include "quad/panel_rule.hpp"
#include "rule/rule_kernel.hpp"
#include "rule/whole_rule.hpp"

namespace kavrel::detail {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// A panel from a bisection gets the rules of 8 and 16 nodes at least.
constexpr std::uint64_t kLeastOrder = 16;
// Before an answer that needed subdivision is accepted, every panel has at
// least this many nodes per length of its piece.
constexpr std::uint64_t kDenseOrder = 512;
// Panels at most (some 40 MB of state for one row of values).
constexpr std::size_t kMostPanels = std::size_t{1} << 18;
// Nodes per call of f, and per piece of a large rule.
constexpr std::size_t kCallNodes = std::size_t{1} << 18;
// Products added at a time to an exact sum: below the length from which the
// sums take all threads.
constexpr std::size_t kSerialSum = std::size_t{1} << 15;
// Two sums agree to their rounding when they differ by no more than this times
// the sum of |w f|.
constexpr double kRounding = 64 * kEpsilon;
// Differences above this times the sum of |w f| are not rounding, whatever f.
constexpr double kNoticeable = 1e-7;
// A panel whose error is at most this share of the tolerance has rules that
// agree: its polynomial is worth comparing with its neighbours'.
constexpr double kQuiet = 0.125;
// An end panel is halved, and a seam probed, where it holds at least this share
// of the tolerance.
constexpr double kWorthHalving = 1.0 / 64;

constexpr std::size_t kNone = ~std::size_t{0};

// A piece of the interval, in the variable of its panels: x = t on a finite
// piece [lo, hi]; t in [0, 1) on an infinite one, x = c + direction t / (1 - t).
struct Piece {
    double lo;
    double hi;
    double c;
    int direction;  // 0 for a finite piece
};

struct Panel {
    double l;
    double r;
    std::uint32_t piece;
    std::uint32_t depth;    // bisections from the whole piece
    std::uint64_t order;    // nodes of its highest rule
    double history;         // the largest difference of its rules before the last; -1 if none
    double peak;            // the largest difference seen on it
    double spread;          // the largest sum of |w f| over the rows, highest rule
    std::uint64_t changes;  // crossings of f's mean along the highest rule, most over the rows
    std::int64_t step;      // the node of the highest rule before a step, or -1
    bool settled;           // its rules agree as well as rounding allows: no higher order
    bool frozen;            // too narrow to bisect, or no room for more panels
    bool at_lo;             // touches the start of its piece
    bool at_hi;             // touches the end of its piece
    std::size_t next;       // the panel to its right in the same piece, or kNone
};

enum class JobKind { first, fresh, raise };

// Rules to evaluate on one panel: the first rules, a new panel's pair, or one
// higher order.
struct Job {
    std::size_t panel;
    JobKind kind;
    std::uint64_t orders[3];
    int count;
};

// What to do with a panel: raise it to `order` nodes, or bisect it (order 0).
struct Plan {
    std::size_t panel;
    std::uint64_t order;
};

// Where a panel is split: at one or two points inside it.
struct Cuts {
    double at[2];
    int count;
};

// What one rule gave on one panel.  Its rows are kept elsewhere, from `at`:
// the estimate, what the sentinel saw (as a possible error of the estimate),
// and the rule's polynomial at the panel's start and at its end, a row each.
struct RuleSum {
    std::size_t at = 0;
    double strip[2] = {};  // the weights of the strips beyond the outermost nodes, at the start and the end
    double spread = 0.0;
    std::uint64_t changes = 0;
    std::int64_t step = -1;  // the node before the largest step, where f looks like a step; else -1
    double step_bound = 0.0;
};

enum RuleRow { kEstimate, kGuard, kAtStart, kAtEnd, kRuleRows };

// Nodes evaluated for rule i of a job: the highest rule of a kept order also
// has its sentinel, unless max_n left room for fewer than the three first rules.
std::uint64_t nodes_of(const Job& job, int i) {
    const std::uint64_t order = job.orders[i];
    const bool sentinel = i == job.count - 1 && order >= 8 && order <= kLargestKeptOrder &&
                          (job.kind != JobKind::first || job.count == 3);
    return order + (sentinel ? 1 : 0);
}

// The largest step between neighbouring values, when it is at least half of
// their total variation (f looks like a step there): the step times the
// weights of the two nodes beside it, and 0 otherwise.  A Gauss rule's partial
// sums of weights separate its nodes (Chebyshev, Markov and Stieltjes), so a
// step between two nodes changes the rule's error by less than the step times
// their distance, which the two weights exceed.  The difference of two rules
// can understate that error by chance, as the two errors can be alike.
struct Step {
    double bound = 0.0;
    std::int64_t at = -1;  // the node before the step; -1 where f does not look like a step
};

Step step_bound(const double* y, const double* w, std::size_t count) {
    double largest = 0.0, variation = 0.0;
    Step found;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const double step = std::fabs(y[i + 1] - y[i]);
        variation += step;
        if (step > largest) {
            largest = step;
            found = {step * (std::fabs(w[i]) + std::fabs(w[i + 1])), static_cast<std::int64_t>(i)};
        }
    }
    return largest >= 0.5 * variation ? found : Step{};
}

// How often values cross their mean: about half their number where a rule does
// not resolve an oscillation (sin(1e6 x), or sin(1e6 x)^2, which never changes
// sign), once for a step, twice for a peak.
std::uint64_t crossings(const double* y, std::size_t count, double mean) {
    std::uint64_t changes = 0;
    int sign = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int now = y[i] > mean ? 1 : y[i] < mean ? -1 : 0;
        if (now != 0) {
            changes += now == -sign;
            sign = now;
        }
    }
    return changes;
}

std::uint64_t next_power_of_two(double v) {
    std::uint64_t p = 1;
    while (static_cast<double>(p) < v && p < (std::uint64_t{1} << 62)) p <<= 1;
    return p;
}

class Integration {
public:
    Integration(const Integrand& f, const QuadProblem& problem) : f_(f), problem_(problem) {}

    QuadOutcome run();

private:
    using Member = bool (Integration::*)(std::size_t) const;

    // --- values
    double component(const double* rows, std::size_t c) const {
        return complex_ ? std::hypot(rows[c], rows[c + components_]) : std::fabs(rows[c]);
    }
    double largest_difference(std::size_t p) const {
        double d = 0.0;
        for (std::size_t c = 0; c < components_; ++c) d = std::max(d, component(&dq_[p * rows_], c));
        return d;
    }
    // The error of panel p: the difference of its rules, the sentinel's finding
    // included, and its share of its seams.  A panel too narrow to refine that
    // still needed it (a singularity between two doubles) may be wrong by as
    // much as it holds.
    double panel_error(std::size_t p, std::size_t c) const {
        const double difference = component(&dq_[p * rows_], c);
        const double own = panels_[p].frozen ? std::max(difference, component(&q_[p * rows_], c)) : difference;
        return own + seam_[p * components_ + c];
    }
    double score(std::size_t p) const {
        double s = 0.0;
        for (std::size_t c = 0; c < components_; ++c) s = std::max(s, panel_error(p, c) / tolerance_[c]);
        return s;
    }
    bool met(const std::vector<double>& error) const {
        for (std::size_t c = 0; c < components_; ++c)
            if (!(error[c] <= tolerance_[c])) return false;
        return true;
    }
    double point(const Piece& piece, double t, double rest) const {
        return piece.direction == 0 ? t : piece.c + piece.direction * (t / rest);
    }
    void make_pieces();
    void totals();
    void seams();

    // --- evaluation
    void call(const double* x, std::size_t count);
    const EndRule& rule_of(std::uint64_t order);
    void lay(const Panel& p, const EndRule& rule, std::size_t count, double* x, double* w);
    void sum_small(const EndRule& rule, const double* w, const double* y, std::size_t count, std::size_t stride,
                   RuleSum& out);
    void large_rule(const Panel& p, std::uint64_t order, RuleSum& out);
    void start_rule(RuleSum& out);
    void to_line(const Piece& piece, double rest, double& x, double& w) const;
    void evaluate(const std::vector<Job>& jobs);
    void update(const Job& job, const RuleSum* sums);
    void probe_seams();

    // --- refinement
    bool singular(std::size_t p) const {
        const Panel& panel = panels_[p];
        return (panel.at_lo || panel.at_hi) && panel.depth >= 2;
    }
    bool regular(std::size_t p) const { return !singular(p); }
    bool any_panel(std::size_t) const { return true; }
    bool refinable(std::size_t p) const;
    bool raise_order(std::size_t p) const;
    std::vector<std::size_t> worst_first(Member member) const;
    void select(Member member, double fraction, std::vector<Plan>& plans) const;
    void densify(Member member, std::vector<Plan>& plans) const;
    bool extrapolate(std::vector<Plan>& plans);
    bool trust_limit();
    std::uint64_t child_order(std::size_t p) const { return std::max(kLeastOrder, panels_[p].order / 2); }
    Cuts cuts(std::size_t p) const;
    void bisect(std::size_t p, const Cuts& cut, std::vector<Job>& jobs);
    bool carry_out(const std::vector<Plan>& plans);
    QuadOutcome finish();

    const Integrand& f_;
    const QuadProblem& problem_;
    std::vector<Piece> pieces_;
    std::vector<Panel> panels_;
    std::vector<double> q_;      // panel x rows: the estimate of the highest rule
    std::vector<double> dq_;     // panel x rows: its difference from the rule before, and the sentinel's finding
    std::vector<double> edge_;   // panel x 2 rows: the highest rule's polynomial at the start, at the end
    std::vector<double> strip_;  // panel x 2: weights of the strips beyond the outermost nodes
    std::vector<double> probe_;  // panel x (2 rows + 1): f just before and after its end, and the weight between
    std::vector<double> seam_;   // panel x components: its share of what the seams with its neighbours show
    std::vector<std::size_t> unprobed_;  // left panels of seams worth probing
    std::size_t rows_ = 0;
    std::size_t components_ = 0;
    bool complex_ = false;
    bool known_ = false;  // rows_ and complex_ set by the first call
    std::uint64_t evaluations_ = 0;
    bool subdivided_ = false;

    std::vector<double> total_;      // per row
    std::vector<double> error_;      // per component
    std::vector<double> tolerance_;  // per component
    bool finite_ = true;

    // End singularities: the total after each halving of the end panels.
    std::vector<std::vector<double>> terms_;  // per row
    bool halved_ = false;                     // the end panels were halved since the last term
    std::vector<double> limit_;               // the best extrapolation so far, per row
    std::vector<double> limit_error_;         // and its error per component, the rest included
    bool have_limit_ = false;
    bool accepted_limit_ = false;
    std::vector<double> unresolved_;  // per component: the integral over the last double before an end

    QuadStatus stop_ = QuadStatus::converged;
    bool narrow_ = false;   // a panel was too narrow to bisect
    bool crowded_ = false;  // the panels reached kMostPanels
    double where_ = 0.0;    // where the integrand could not be resolved

    std::vector<double> x_, w_, span_;      // nodes, weights and distances from the nearer end
    std::vector<RuleSum> sums_;             // per job, 3 a job
    std::vector<double> rule_rows_;         // their rows, kRuleRows x rows each
    Samples samples_;
    EndRule odd_rule_;
};

void Integration::make_pieces() {
    const std::vector<double>& b = problem_.breaks;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        const double lo = b[i], hi = b[i + 1];
        if (std::isinf(lo) && std::isinf(hi)) {  // the whole line: two halves at 0
            pieces_.push_back({0.0, 1.0, 0.0, -1});
            pieces_.push_back({0.0, 1.0, 0.0, +1});
        } else if (std::isinf(lo)) {
            pieces_.push_back({0.0, 1.0, hi, -1});
        } else if (std::isinf(hi)) {
            pieces_.push_back({0.0, 1.0, lo, +1});
        } else {
            pieces_.push_back({lo, hi, 0.0, 0});
        }
    }
}

void Integration::call(const double* x, std::size_t count) {
    f_(x, count, samples_);
    if (!known_) {
        rows_ = samples_.rows;
        complex_ = samples_.complex;
        components_ = complex_ ? rows_ / 2 : rows_;
        known_ = true;
    } else if (samples_.rows != rows_ || samples_.complex != complex_) {
        throw std::logic_error("the integrand changed its number of rows");
    }
    if (samples_.y.size() != rows_ * count) throw std::logic_error("the integrand gave the wrong number of values");
    evaluations_ += count;
}

const EndRule& Integration::rule_of(std::uint64_t order) {
    if ((order & (order - 1)) == 0 && order >= 8) return kept_rule(order);
    odd_rule_ = end_rule(order);  // only when max_n allows fewer than 8 points
    return odd_rule_;
}

// The nodes of a rule on panel p, and its sentinel when count is one more than
// its order, as points x of the integrand; their weights with the Jacobian of
// an infinite piece (the sentinel's weight is that of a middle node).
void Integration::lay(const Panel& p, const EndRule& rule, std::size_t count, double* x, double* w) {
    const Piece& piece = pieces_[p.piece];
    const std::size_t n = rule.t.size();
    if (span_.size() < count) span_.resize(count);
    double* span = span_.data();
    lay_rule(rule, p.l, p.r, x, w, span);
    if (count > n) {
        span[n] = 0.5 * (p.r - p.l) * (1.0 - rule.sentinel);
        x[n] = std::min(p.r - span[n], std::nextafter(p.r, p.l));
        w[n] = w[n / 2];
    }
    if (piece.direction == 0) return;
    // t / (1 - t) with 1 - t formed from the end the node was placed from, so
    // that nodes near t = 1 keep their distance from it.
    for (std::size_t i = 0; i < count; ++i) {
        const bool from_start = i < n && rule.t[i] < 0.0;
        double rest = from_start ? (1.0 - p.l) - span[i] : (1.0 - p.r) + span[i];
        if (!(rest > 0.0)) rest = 1.0 - x[i];
        to_line(piece, rest, x[i], w[i]);
    }
}

// A node t of an infinite piece, with its weight, onto the line: rest is 1 - t,
// formed by the caller as exactly as it can.  No point reaches the piece's
// finite end c.
void Integration::to_line(const Piece& piece, double rest, double& x, double& w) const {
    const double after = std::nextafter(piece.c, piece.direction * kInf);
    const double at = point(piece, x, rest);
    x = piece.direction > 0 ? std::max(at, after) : std::min(at, after);
    w = w / rest / rest;
}

// A rule's rows, zero, at the end of those of this evaluation.
void Integration::start_rule(RuleSum& out) {
    out = RuleSum{};
    out.at = rule_rows_.size();
    rule_rows_.resize(out.at + kRuleRows * rows_, 0.0);
}

// Plain sums for small rules, in the order of the nodes: their rounding is far
// below the differences that decide anything.  With a sentinel (count one more
// than the order), also how far f there is from the rule's polynomial, times
// the weight of a middle node: a step in the middle gap changes the integral by
// no more than that.
void Integration::sum_small(const EndRule& rule, const double* w, const double* y, std::size_t count,
                            std::size_t stride, RuleSum& out) {
    const std::size_t n = rule.t.size();
    start_rule(out);
    double* rows = &rule_rows_[out.at];
    if (count > n) {
        out.strip[0] = std::fabs(w[0]) * rule.d[0] / rule.w[0];
        out.strip[1] = std::fabs(w[n - 1]) * rule.d[n - 1] / rule.w[n - 1];
    }
    double width = 0.0;
    for (std::size_t i = 0; i < n; ++i) width += w[i];
    for (std::size_t r = 0; r < rows_; ++r) {
        const double* row = y + r * stride;
        double s = 0.0, a = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            s += w[i] * row[i];
            a += std::fabs(w[i] * row[i]);
        }
        rows[kEstimate * rows_ + r] = s;
        out.spread = std::max(out.spread, a);
        out.changes = std::max(out.changes, crossings(row, n, s / width));
        if (count > n) {
            double middle = 0.0, start = 0.0, end = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                middle += rule.interpolation[i] * row[i];
                start += rule.to_lo[i] * row[i];
                end += rule.to_hi[i] * row[i];
            }
            // A sentinel at a singularity (inf, nan) says only that f is not
            // smooth there: the panel is refined, and the sum stays clean.
            const Step step = step_bound(row, w, n);
            const double miss = std::fabs(row[n] - middle) * std::fabs(w[n]) + step.bound;
            rows[kGuard * rows_ + r] = std::isfinite(miss) ? miss : kInf;
            if (step.at >= 0 && step.bound >= out.step_bound) {
                out.step_bound = step.bound;
                out.step = step.at;
            }
            rows[kAtStart * rows_ + r] = start;
            rows[kAtEnd * rows_ + r] = end;
        }
    }
}

// A rule too large to keep: computed a piece of mirror pairs at a time, each
// piece its own call of f, summed exactly.  No sentinel: the middle gap of such
// a rule is a ten-thousandth of the panel, and its polynomial is not carried to
// the ends.
void Integration::large_rule(const Panel& p, std::uint64_t order, RuleSum& out) {
    const Piece& piece = pieces_[p.piece];
    const std::uint64_t half = order / 2;  // orders here are powers of two: no centre
    const std::uint64_t step = kCallNodes / 2;
    const IntervalMap map = interval_map(p.l, p.r);
    const MirrorKernel kernel = preferred_kernel();
    std::vector<ExactSum> sums;
    std::vector<double> spread;
    std::vector<std::uint64_t> changes;
    for (std::uint64_t k0 = 1; k0 <= half; k0 += step) {
        if (problem_.stop_requested && problem_.stop_requested()) throw Cancelled();
        const std::uint64_t k1 = std::min(half + 1, k0 + step);
        const std::uint64_t m = k1 - k0;
        x_.resize(2 * m);
        w_.resize(2 * m);
        // Positions k - 1 (the lower end) and n - k (the upper end) of pairs k.
        Destination to{order, k0 - 1, k1 - 1, x_.data(), w_.data(), Nodes::symmetric, map};
        to.second = {order - k1 + 1, order - k0 + 1, x_.data() + m, w_.data() + m};
        // On the calling thread: the pieces alternate with calls of f, which
        // runs on one thread, so more threads could save little, and on a busy
        // machine a parallel region waits for its slowest thread.
        const auto fill = [&] { kernel(to, k0, k1); };
        problem_.unlocked ? problem_.unlocked(fill) : fill();
        if (piece.direction != 0)
            for (std::size_t i = 0; i < 2 * m; ++i) to_line(piece, 1.0 - x_[i], x_[i], w_[i]);
        call(x_.data(), 2 * m);
        if (sums.empty()) {
            sums.resize(rows_);
            spread.assign(rows_, 0.0);
            changes.assign(rows_, 0);
        }
        const auto add = [&] {
            for (std::size_t r = 0; r < rows_; ++r) {
                const double* row = samples_.y.data() + r * 2 * m;
                for (std::size_t i = 0; i < 2 * m; i += kSerialSum)
                    add_products(sums[r], w_.data() + i, row + i, std::min(kSerialSum, 2 * m - i));
                double a = 0.0, s = 0.0, width = 0.0;
                for (std::size_t i = 0; i < 2 * m; ++i) {
                    a += std::fabs(w_[i] * row[i]);
                    s += w_[i] * row[i];
                    width += w_[i];
                }
                // Each run of the piece about the piece's own mean.
                changes[r] += crossings(row, m, s / width) + crossings(row + m, m, s / width);
                spread[r] += a;
            }
        };
        problem_.unlocked ? problem_.unlocked(add) : add();
    }
    start_rule(out);
    for (std::size_t r = 0; r < rows_; ++r) {
        rule_rows_[out.at + kEstimate * rows_ + r] = value(sums[r]);
        out.spread = std::max(out.spread, spread[r]);
        out.changes = std::max(out.changes, changes[r]);
    }
}

// Evaluates every rule of every job, the small ones in as few calls of f as can
// hold them, and updates the panels.
void Integration::evaluate(const std::vector<Job>& jobs) {
    sums_.resize(3 * jobs.size());
    rule_rows_.clear();
    std::size_t first = 0;
    while (first < jobs.size()) {
        // The jobs [first, last) whose small rules go into one call.
        std::size_t nodes = 0, last = first;
        for (; last < jobs.size(); ++last) {
            std::size_t add = 0;
            for (int i = 0; i < jobs[last].count; ++i)
                if (jobs[last].orders[i] <= kLargestKeptOrder) add += nodes_of(jobs[last], i);
            if (last > first && nodes + add > kCallNodes) break;
            nodes += add;
        }
        x_.resize(nodes);
        w_.resize(nodes);
        std::size_t at = 0;
        for (std::size_t j = first; j < last; ++j)
            for (int i = 0; i < jobs[j].count; ++i)
                if (jobs[j].orders[i] <= kLargestKeptOrder) {
                    lay(panels_[jobs[j].panel], rule_of(jobs[j].orders[i]), nodes_of(jobs[j], i), x_.data() + at,
                        w_.data() + at);
                    at += nodes_of(jobs[j], i);
                }
        if (nodes > 0) {
            call(x_.data(), nodes);
            at = 0;
            for (std::size_t j = first; j < last; ++j)
                for (int i = 0; i < jobs[j].count; ++i)
                    if (jobs[j].orders[i] <= kLargestKeptOrder) {
                        sum_small(rule_of(jobs[j].orders[i]), w_.data() + at, samples_.y.data() + at,
                                  nodes_of(jobs[j], i), nodes, sums_[3 * j + static_cast<std::size_t>(i)]);
                        at += nodes_of(jobs[j], i);
                    }
        }
        for (std::size_t j = first; j < last; ++j)
            for (int i = 0; i < jobs[j].count; ++i)
                if (jobs[j].orders[i] > kLargestKeptOrder)
                    large_rule(panels_[jobs[j].panel], jobs[j].orders[i], sums_[3 * j + static_cast<std::size_t>(i)]);
        first = last;
    }
    const std::size_t panels = panels_.size();
    q_.resize(panels * rows_);
    dq_.resize(panels * rows_);
    edge_.resize(panels * 2 * rows_);
    strip_.resize(panels * 2);
    probe_.resize(panels * (2 * rows_ + 1), 0.0);
    for (std::size_t j = 0; j < jobs.size(); ++j) update(jobs[j], &sums_[3 * j]);
}

void Integration::update(const Job& job, const RuleSum* sums) {
    Panel& p = panels_[job.panel];
    double* q = &q_[job.panel * rows_];
    double* dq = &dq_[job.panel * rows_];
    const RuleSum& high = sums[job.count - 1];
    const double* top = &rule_rows_[high.at];
    const auto estimate = [&](int i, std::size_t r) { return rule_rows_[sums[i].at + kEstimate * rows_ + r]; };
    switch (job.kind) {
    case JobKind::first:
    case JobKind::fresh:  // always two rules
        p.history = -1.0;
        if (job.count >= 3) {
            // The difference of Q16 and Q8, in dq for a moment.
            for (std::size_t r = 0; r < rows_; ++r) dq[r] = estimate(1, r) - estimate(0, r);
            p.history = largest_difference(job.panel);
        }
        for (std::size_t r = 0; r < rows_; ++r)
            dq[r] = job.count >= 2 ? top[kEstimate * rows_ + r] - estimate(job.count - 2, r) : kInf;
        break;
    case JobKind::raise:
        p.history = largest_difference(job.panel);
        for (std::size_t r = 0; r < rows_; ++r) dq[r] = top[kEstimate * rows_ + r] - q[r];
        break;
    }
    for (std::size_t r = 0; r < rows_; ++r) {
        q[r] = top[kEstimate * rows_ + r];
        dq[r] = std::copysign(std::fabs(dq[r]) + top[kGuard * rows_ + r], dq[r]);
        edge_[2 * job.panel * rows_ + r] = top[kAtStart * rows_ + r];
        edge_[(2 * job.panel + 1) * rows_ + r] = top[kAtEnd * rows_ + r];
    }
    strip_[2 * job.panel] = high.strip[0];
    strip_[2 * job.panel + 1] = high.strip[1];
    p.order = job.orders[job.count - 1];
    p.spread = high.spread;
    p.changes = high.changes;
    p.step = high.step;
    const double d = largest_difference(job.panel);
    const double before = std::max(p.peak, job.kind == JobKind::raise ? 0.0 : p.history);
    // Agreement to the rounding of the sums, or estimates that had converged
    // (the last difference a thousandth of the largest) and then stopped
    // improving, near the level of rounding (f's own rounding, magnified where
    // its argument is large, can lie far above that of the sums): more nodes
    // would only add noise.
    p.settled = d <= kRounding * p.spread ||
                (job.kind == JobKind::raise && p.history <= 1e-3 * before && d >= 0.5 * p.history &&
                 d <= 1e-3 * before && d <= kNoticeable * p.spread);
    p.peak = std::max({before, d, p.history});
}

void Integration::totals() {
    total_.assign(rows_, 0.0);
    for (std::size_t p = 0; p < panels_.size(); ++p)
        for (std::size_t r = 0; r < rows_; ++r) total_[r] += q_[p * rows_ + r];
    finite_ = true;
    for (double v : total_) finite_ = finite_ && std::isfinite(v);
    tolerance_.resize(components_);
    for (std::size_t c = 0; c < components_; ++c) {
        const double t = std::max(problem_.atol, problem_.rtol * component(total_.data(), c));
        // A tolerance of 0 asks for exact agreement: scores then compare
        // differences with the smallest positive double.
        tolerance_[c] = t > 0.0 ? t : std::numeric_limits<double>::denorm_min();
    }
    seam_.assign(panels_.size() * components_, 0.0);
    if (panels_.size() > pieces_.size()) seams();
    error_.assign(components_, 0.0);
    for (std::size_t p = 0; p < panels_.size(); ++p)
        for (std::size_t c = 0; c < components_; ++c) error_[c] += panel_error(p, c);
}

// Seams between panels whose rules agree: the polynomials of the two, carried
// to the common end, differ where a step or a spike hides in the strips beyond
// their outermost nodes; what that may hide is the difference times the strips'
// weight.  Where f has been probed either side of the end and matches each
// polynomial there, the step lies between the probes.  (Where a panel's rules
// disagree, its polynomial says little, and the panel is refined anyway.)
void Integration::seams() {
    std::vector<char> quiet(panels_.size());
    for (std::size_t p = 0; p < panels_.size(); ++p) quiet[p] = score(p) <= kQuiet;
    std::vector<double> step(rows_), near(2 * rows_);
    unprobed_.clear();
    for (std::size_t p = 0; p < panels_.size(); ++p) {
        const std::size_t q = panels_[p].next;
        if (q == kNone || !quiet[p] || !quiet[q]) continue;
        const double strips = strip_[2 * p + 1] + strip_[2 * q];
        if (strips == 0.0) continue;
        const double* left = &edge_[(2 * p + 1) * rows_];
        const double* right = &edge_[2 * q * rows_];
        for (std::size_t r = 0; r < rows_; ++r) step[r] = left[r] - right[r];
        const double* probe = &probe_[p * (2 * rows_ + 1)];
        const double between = probe[2 * rows_];
        if (between > 0.0)
            for (std::size_t r = 0; r < rows_; ++r) {
                near[r] = probe[r] - left[r];
                near[rows_ + r] = probe[rows_ + r] - right[r];
            }
        bool worth_probing = false;
        for (std::size_t c = 0; c < components_; ++c) {
            double hidden = component(step.data(), c) * strips;
            if (between > 0.0)
                hidden = (component(near.data(), c) + component(near.data() + rows_, c)) * strips +
                         component(step.data(), c) * between;
            if (!(hidden >= 0.0)) hidden = kInf;
            worth_probing = worth_probing || hidden >= kWorthHalving * tolerance_[c];
            seam_[p * components_ + c] += 0.5 * hidden;
            seam_[q * components_ + c] += 0.5 * hidden;
        }
        if (worth_probing && !(between > 0.0)) unprobed_.push_back(p);
    }
}

// The seams worth it, probed: f two ulps either side of the common end.
void Integration::probe_seams() {
    const std::size_t n = unprobed_.size();
    x_.resize(2 * n);
    std::vector<double> between(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Panel& left = panels_[unprobed_[i]];
        const Piece& piece = pieces_[left.piece];
        const double end = left.r;
        const double before = std::max(std::nextafter(std::nextafter(end, -kInf), -kInf), left.l);
        const double after = std::nextafter(std::nextafter(end, kInf), kInf);
        x_[2 * i] = point(piece, before, 1.0 - before);
        x_[2 * i + 1] = point(piece, after, 1.0 - after);
        const double jacobian = piece.direction == 0 ? 1.0 : 1.0 / ((1.0 - end) * (1.0 - end));
        between[i] = (after - before) * jacobian;
    }
    call(x_.data(), 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        double* probe = &probe_[unprobed_[i] * (2 * rows_ + 1)];
        for (std::size_t r = 0; r < rows_; ++r) {
            probe[r] = samples_.y[r * 2 * n + 2 * i];
            probe[rows_ + r] = samples_.y[r * 2 * n + 2 * i + 1];
        }
        probe[2 * rows_] = between[i];
    }
}

// A panel can be refined unless it is frozen; a settled one only by bisection,
// and only where a seam with a neighbour shows something hidden.
bool Integration::refinable(std::size_t p) const {
    if (panels_[p].frozen) return false;
    if (!panels_[p].settled) return true;
    for (std::size_t c = 0; c < components_; ++c)
        if (seam_[p * components_ + c] > component(&dq_[p * rows_], c)) return true;
    return false;
}

// Whether panel p is better served by doubling its order (p) than by bisection
// (h), from what its rules showed.
bool Integration::raise_order(std::size_t p) const {
    const Panel& panel = panels_[p];
    const double d = largest_difference(p);
    const bool oscillates = panel.order >= 16 && panel.changes >= std::max<std::uint64_t>(4, panel.order / 8);
    const bool converging = panel.history > 0.0 && d <= panel.history / 8;
    return (oscillates || converging) && !singular(p) && !panel.settled;
}

std::vector<std::size_t> Integration::worst_first(Member member) const {
    std::vector<std::size_t> order;
    for (std::size_t p = 0; p < panels_.size(); ++p)
        if (refinable(p) && (this->*member)(p)) order.push_back(p);
    std::vector<double> scores(panels_.size());
    for (std::size_t p : order) scores[p] = score(p);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return scores[i] > scores[j]; });
    return order;
}

// The panels among `member`, worst first, whose refinement would leave at most
// `fraction` of the tolerance to the others of them.
void Integration::select(Member member, double fraction, std::vector<Plan>& plans) const {
    std::vector<double> rest(components_, 0.0), fixed(components_, 0.0);
    for (std::size_t p = 0; p < panels_.size(); ++p)
        if ((this->*member)(p))
            for (std::size_t c = 0; c < components_; ++c) (refinable(p) ? rest : fixed)[c] += panel_error(p, c);
    // Where the panels that cannot be refined hold more than the tolerance
    // already, refining the others is no use.
    for (std::size_t c = 0; c < components_; ++c)
        if (fixed[c] > fraction * tolerance_[c]) return;
    for (std::size_t c = 0; c < components_; ++c) rest[c] += fixed[c];
    for (std::size_t p : worst_first(member)) {
        bool done = true;
        for (std::size_t c = 0; c < components_; ++c) done = done && rest[c] <= fraction * tolerance_[c];
        if (done) break;
        for (std::size_t c = 0; c < components_; ++c) rest[c] -= panel_error(p, c);
        plans.push_back({p, raise_order(p) ? 2 * panels_[p].order : 0});
    }
}

// Raises every panel among `member` that holds fewer nodes than its share of a
// rule of kDenseOrder nodes over its piece.
void Integration::densify(Member member, std::vector<Plan>& plans) const {
    for (std::size_t p = 0; p < panels_.size(); ++p) {
        if (!(this->*member)(p)) continue;
        const Panel& panel = panels_[p];
        const Piece& piece = pieces_[panel.piece];
        const double share = (panel.r - panel.l) / (piece.hi - piece.lo) / static_cast<double>(pieces_.size());
        const std::uint64_t wanted = next_power_of_two(static_cast<double>(kDenseOrder) * share);
        if (wanted > panel.order) plans.push_back({p, wanted});
    }
}

// The rounds at an end singularity: the rest of the interval is settled first,
// then the total recorded, then the end panels halved once; the totals go to
// the epsilon algorithm.  Returns true when its limit meets the tolerance.
bool Integration::extrapolate(std::vector<Plan>& plans) {
    std::vector<double> rest(components_, 0.0);
    for (std::size_t p = 0; p < panels_.size(); ++p)
        if (regular(p))
            for (std::size_t c = 0; c < components_; ++c) rest[c] += panel_error(p, c);
    bool settled = true;
    for (std::size_t c = 0; c < components_; ++c) settled = settled && rest[c] <= 0.25 * tolerance_[c];
    if (!settled)
        select(&Integration::regular, 0.125, plans);
    else
        densify(&Integration::regular, plans);
    if (!plans.empty()) return false;
    if (terms_.empty() || halved_) {
        terms_.resize(rows_);
        std::vector<double> limit(rows_), error(rows_);
        for (std::size_t r = 0; r < rows_; ++r) {
            terms_[r].push_back(total_[r]);
            const Limit l = epsilon_limit(terms_[r]);
            limit[r] = l.value;
            error[r] = l.error + 4 * kEpsilon * std::fabs(l.value);
        }
        halved_ = false;
        std::vector<double> total_error(components_);
        for (std::size_t c = 0; c < components_; ++c) total_error[c] = component(error.data(), c) + rest[c];
        bool better = !have_limit_;
        for (std::size_t c = 0; c < components_ && !better; ++c) better = total_error[c] < limit_error_[c];
        if (better) {
            limit_ = limit;
            limit_error_ = total_error;
            have_limit_ = true;
        }
        if (met(limit_error_)) {
            if (trust_limit()) return true;
            for (std::size_t c = 0; c < components_; ++c) limit_error_[c] += unresolved_[c];
            stop_ = QuadStatus::unresolved_end;
            return false;
        }
    }
    // Halve the end panels that hold a share of the error worth halving.
    for (std::size_t p : worst_first(&Integration::singular))
        if (score(p) >= kWorthHalving) plans.push_back({p, 0});
    halved_ = !plans.empty();
    return false;
}

// Extrapolation toward an end assumes that f behaves down to the end as it did
// over the last halvings.  At an end where the doubles are coarse (1, pi/2,
// rather than 0) the integral over the last double before it can exceed the
// tolerance: then the assumption decides the answer, and a singularity that in
// truth lies a fraction of an ulp beyond the end (sqrt(tan x) at the double
// nearest pi/2) gives a limit wrong by that much.  So f near such an end must
// follow a power of the distance (plus a constant, the rest of f): fitted a
// few thousand doubles from the end, it must predict f at the last double
// well enough that the integral over that double is known to within a tenth
// of the tolerance.
bool Integration::trust_limit() {
    unresolved_.assign(components_, 0.0);
    const std::size_t k = terms_.empty() ? 0 : terms_[0].size();
    // The ratio of the last two steps of the totals, 2^-(a + 1) for x^a: enough
    // to tell the ends where the last double may matter.
    double ratio = 1.0;
    if (k >= 3) {
        ratio = 0.0;
        for (std::size_t r = 0; r < rows_; ++r) {
            const std::vector<double>& t = terms_[r];
            const double last = t[k - 1] - t[k - 2], before = t[k - 2] - t[k - 3];
            if (before != 0.0) ratio = std::max(ratio, std::fabs(last / before));
        }
        if (!(ratio > 0.0 && ratio < 1.0)) ratio = 1.0;
    }
    bool trusted = true;
    for (std::size_t p = 0; p < panels_.size(); ++p) {
        const Panel& panel = panels_[p];
        if (!singular(p) || score(p) < kWorthHalving) continue;  // only the ends being halved
        const Piece& piece = pieces_[panel.piece];
        const double end = panel.at_lo ? piece.lo : piece.hi;
        const double inward = panel.at_lo ? piece.hi : piece.lo;
        const double last = std::nextafter(end, inward);
        const double ulp = std::fabs(last - end);
        const double fraction = std::pow(ratio, std::log2((panel.r - panel.l) / ulp));
        bool may_matter = false;  // the last double may hold a hundredth of the tolerance
        for (std::size_t c = 0; c < components_; ++c)
            may_matter = may_matter || component(&q_[p * rows_], c) * fraction > 0.01 * tolerance_[c];
        if (!may_matter) continue;
        // f times the Jacobian at the last double and 64, 64^2 and 64^3 doubles
        // from the end; a + b u^e through the three, carried to the last.
        constexpr double kRatio = 64.0;
        double x[4], jacobian[4], u[4];
        for (int i = 0; i < 4; ++i) {
            const double distance = ulp * std::pow(kRatio, i);
            const double t = panel.at_lo ? end + distance : end - distance;
            u[i] = std::fabs(t - end);
            const double rest = piece.direction == 0 ? 1.0 : panel.at_hi ? u[i] : 1.0 - t;
            x[i] = point(piece, t, rest);
            jacobian[i] = piece.direction == 0 ? 1.0 : 1.0 / (rest * rest);
        }
        call(x, 4);
        std::vector<double> last_integral(rows_), miss(rows_);
        for (std::size_t r = 0; r < rows_; ++r) {
            double g[4];
            for (int i = 0; i < 4; ++i) g[i] = samples_.y[r * 4 + static_cast<std::size_t>(i)] * jacobian[i];
            const double growth = (g[3] - g[2]) / (g[2] - g[1]);  // kRatio^e
            const double exponent = std::log(std::fabs(growth)) / std::log(kRatio);
            const double predicted = g[1] - (g[2] - g[1]) / growth;
            last_integral[r] = exponent > -1.0 ? std::fabs(g[0]) * u[0] / (exponent + 1.0) : kInf;
            miss[r] = last_integral[r] * std::fabs(g[0] - predicted) / std::fabs(predicted);
            if (!std::isfinite(miss[r])) miss[r] = kInf;
        }
        for (std::size_t c = 0; c < components_; ++c) {
            if (!(component(miss.data(), c) <= 0.1 * tolerance_[c])) {
                trusted = false;
                where_ = point(piece, end, 1.0 - end);
                unresolved_[c] = std::max(unresolved_[c], component(last_integral.data(), c));
            }
        }
    }
    return trusted;
}

// Where panel p is split: at its middle; or, where its highest rule saw a
// step away from the ends of its piece, at the two nodes around the step, so
// that the panel holding the step shrinks by the nodes' spacing, a tenth or
// less of its width, instead of by half.  (An end panel is halved: its halvings
// are what extrapolation needs.)
Cuts Integration::cuts(std::size_t p) const {
    const Panel& panel = panels_[p];
    const std::uint64_t order = child_order(p);
    const double scale = std::max(std::fabs(panel.l), std::fabs(panel.r));
    const double h = 0.5 * (panel.r - panel.l);
    if (panel.step >= 0 && !panel.at_lo && !panel.at_hi && panel.order <= kLargestKeptOrder) {
        const EndRule& rule = kept_rule(panel.order);
        const auto node = [&](std::size_t i) {
            return rule.t[i] < 0.0 ? panel.l + h * rule.d[i] : panel.r - h * rule.d[i];
        };
        const double at[2] = {node(static_cast<std::size_t>(panel.step)),
                              node(static_cast<std::size_t>(panel.step) + 1)};
        const double narrowest = narrowest_panel(order, scale, 4.0);
        if (at[0] > panel.l && at[1] > at[0] && panel.r > at[1] && 0.5 * (at[0] - panel.l) >= narrowest &&
            0.5 * (at[1] - at[0]) >= narrowest && 0.5 * (panel.r - at[1]) >= narrowest)
            return {{at[0], at[1]}, 2};
    }
    return {{panel.l + h, 0.0}, 1};
}

// Splits panel p at its cuts, or freezes it where the halves would be too
// narrow for distinct nodes.  The new panels' rules go to jobs.
void Integration::bisect(std::size_t p, const Cuts& cut, std::vector<Job>& jobs) {
    const std::uint64_t order = child_order(p);
    {
        const Panel& parent = panels_[p];
        const double h = 0.5 * (parent.r - parent.l);
        if (!(h >= narrowest_panel(order, std::max(std::fabs(parent.l), std::fabs(parent.r)), 4.0))) {
            const Piece& piece = pieces_[parent.piece];
            const double t = 0.5 * (parent.l + parent.r);
            where_ = point(piece, t, 1.0 - t);
            narrow_ = true;
            panels_[p].frozen = true;
            return;
        }
    }
    const double* const at = cut.at;
    const int count = cut.count;
    if (panels_.size() + static_cast<std::size_t>(count) > kMostPanels) {
        crowded_ = true;
        panels_[p].frozen = true;
        return;
    }
    Panel& parent = panels_[p];
    parent.depth += 1;
    parent.order = order;
    parent.history = -1.0;
    parent.peak = 0.0;
    parent.step = -1;
    parent.settled = false;
    parent.frozen = false;
    const double end = parent.r;
    const bool at_hi = parent.at_hi;
    const std::size_t next = parent.next;
    const std::size_t stride = 2 * rows_ + 1;
    std::size_t left = p;
    for (int k = 0; k < count; ++k) {
        Panel right = panels_[left];
        right.l = at[k];
        right.r = k + 1 < count ? at[k + 1] : end;
        right.at_lo = false;
        right.at_hi = k + 1 == count && at_hi;
        right.next = k + 1 == count ? next : kNone;
        panels_[left].r = at[k];
        panels_[left].at_hi = false;
        panels_[left].next = panels_.size();
        panels_.push_back(right);
        left = panels_.size() - 1;
    }
    subdivided_ = true;
    // The end probed beyond is now the last part's; the others' are new.
    probe_.resize(panels_.size() * stride, 0.0);
    std::copy_n(&probe_[p * stride], stride, &probe_[left * stride]);
    std::fill_n(&probe_[p * stride], stride, 0.0);
    jobs.push_back({p, JobKind::fresh, {order / 2, order, 0}, 2});
    for (int k = 0; k < count; ++k)
        jobs.push_back(
            {panels_.size() - static_cast<std::size_t>(count - k), JobKind::fresh, {order / 2, order, 0}, 2});
}

// Carries out the plans, unless their evaluations would pass the budget.
bool Integration::carry_out(const std::vector<Plan>& plans) {
    // The plans name distinct panels, so each is cut where it was priced.
    std::uint64_t cost = 0;
    std::vector<Cuts> cut(plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i)
        if (plans[i].order != 0) {
            cost += plans[i].order + 1;
        } else {
            cut[i] = cuts(plans[i].panel);
            const std::uint64_t order = child_order(plans[i].panel);
            cost += static_cast<std::uint64_t>(cut[i].count + 1) * (order / 2 + order + 1);
        }
    if (evaluations_ + cost > problem_.max_evaluations) {
        stop_ = QuadStatus::budget;
        return false;
    }
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].order != 0)
            jobs.push_back({plans[i].panel, JobKind::raise, {plans[i].order, 0, 0}, 1});
        else
            bisect(plans[i].panel, cut[i], jobs);
    }
    if (!jobs.empty()) evaluate(jobs);
    return true;
}

QuadOutcome Integration::run() {
    make_pieces();
    std::vector<Job> jobs;
    // The first rules, as many of 8, 16 and 32 (and the sentinel) as
    // max_evaluations allows; fewer than three cannot judge convergence.
    const std::uint64_t budget = problem_.max_evaluations / pieces_.size();
    for (std::uint32_t i = 0; i < pieces_.size(); ++i) {
        panels_.push_back(
            {pieces_[i].lo, pieces_[i].hi, i, 0, 0, -1.0, 0.0, 0.0, 0, -1, false, false, true, true, kNone});
        Job job{i, JobKind::first, {8, 16, 32}, 3};
        if (budget < 8 + 16 + 32 + 1) {  // room for fewer rules, and no sentinel
            job.count = budget >= 8 + 16 ? 2 : 1;
            if (budget < 8) job.orders[0] = std::max<std::uint64_t>(1, budget);
        }
        jobs.push_back(job);
    }
    evaluate(jobs);
    totals();
    if (jobs.front().count < 3) {
        stop_ = QuadStatus::too_few;
        return finish();
    }
    if (finite_ && met(error_)) {  // and the agreement before: Q16 with Q8
        double before = 0.0;
        for (const Panel& p : panels_) before += p.history;
        bool twice = true;
        for (std::size_t c = 0; c < components_; ++c) twice = twice && before <= tolerance_[c];
        if (twice) return finish();
    }

    for (;;) {
        if (!finite_) {
            stop_ = QuadStatus::not_finite;
            break;
        }
        if (problem_.stop_requested && problem_.stop_requested()) throw Cancelled();
        std::vector<Plan> plans;
        if (met(error_)) {
            if (subdivided_) densify(&Integration::any_panel, plans);
            if (plans.empty()) {
                have_limit_ = false;  // the panels alone meet the tolerance
                break;
            }
        } else {
            const std::vector<std::size_t> worst = worst_first(&Integration::any_panel);
            if (subdivided_ && !worst.empty() && singular(worst.front())) {
                if (extrapolate(plans)) {
                    accepted_limit_ = true;
                    break;
                }
                if (stop_ == QuadStatus::unresolved_end) break;
            }
            if (plans.empty()) select(&Integration::any_panel, 0.5, plans);
        }
        if (plans.empty()) {  // every panel that would need refining is settled or frozen
            stop_ = crowded_ ? QuadStatus::panels : narrow_ ? QuadStatus::narrow : QuadStatus::roundoff;
            break;
        }
        if (!carry_out(plans)) break;
        totals();
        if (!unprobed_.empty()) {
            probe_seams();
            totals();
        }
    }
    return finish();
}

QuadOutcome Integration::finish() {
    QuadOutcome out;
    out.rows = rows_;
    out.complex = complex_;
    out.evaluations = evaluations_;
    out.panels = panels_.size();
    out.subdivided = subdivided_;
    out.status = stop_;
    out.where = where_;
    for (const Panel& p : panels_) out.order += p.order;
    bool limit_wins = accepted_limit_;
    if (!limit_wins && have_limit_ && stop_ != QuadStatus::converged && stop_ != QuadStatus::not_finite) {
        limit_wins = true;
        for (std::size_t c = 0; c < components_; ++c) limit_wins = limit_wins && limit_error_[c] < error_[c];
    }
    out.extrapolated = limit_wins;
    out.value = std::move(limit_wins ? limit_ : total_);
    out.error = std::move(limit_wins ? limit_error_ : error_);
    out.tolerance.resize(components_);
    for (std::size_t c = 0; c < components_; ++c) {
        const double size = component(out.value.data(), c);
        out.tolerance[c] = std::max(problem_.atol, problem_.rtol * size);
        // The error is never below one unit in the last place of the value.
        const double ulp = std::nextafter(size, kInf) - size;
        if (std::isfinite(ulp)) out.error[c] = std::fmax(out.error[c], ulp);
    }
    return out;
}

}  // namespace

QuadOutcome adaptive_quad(const Integrand& f, const QuadProblem& problem) {
    Integration integration(f, problem);
    return integration.run();
}

}  // namespace kavrel::detail
