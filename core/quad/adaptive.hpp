// Integration to a tolerance: Gauss-Legendre rules on panels, refined where
// they disagree, by raising the order (p) where the integrand converges fast or
// oscillates, and by bisection (h) where it does not.  Written for callers that
// evaluate the integrand elsewhere (the Python package): the integrand is a
// callback, and nothing here knows of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <kavrel/rule.hpp>

namespace kavrel::detail {

// An integrand's values at count points: `rows` rows of count values each, row
// after row.  A complex integrand puts the real parts of its components in the
// first half of the rows and the imaginary parts in the second.
struct Samples {
    std::size_t rows = 0;
    bool complex = false;
    std::vector<double> y;
};

// Fills out with the values at x[0 .. count).  Every call must give the same
// number of rows and the same kind as the first.  It may throw; the integration
// then ends and the exception passes on.
using Integrand = std::function<void(const double* x, std::size_t count, Samples& out)>;

// Runs work without holding what the caller holds (the Python binding lets go
// of the interpreter lock): the long computations of large rules go through it.
using Unlocked = std::function<void(const std::function<void()>& work)>;

struct QuadProblem {
    // The ends and the break points, ascending: breaks.front() may be -inf and
    // breaks.back() +inf; everything else is finite.
    std::vector<double> breaks;
    double rtol = 1e-12;
    double atol = 0.0;
    std::uint64_t max_evaluations = std::uint64_t{1} << 27;
    StopCheck stop_requested;  // asked between rounds; Cancelled is thrown when it says stop
    Unlocked unlocked;         // may be empty: work then runs as it is
};

enum class QuadStatus {
    converged,
    too_few,     // max_evaluations allows too few evaluations to judge convergence
    budget,      // the next refinement would pass max_evaluations
    panels,      // too many panels
    narrow,      // a panel that needs refining is too narrow for distinct nodes
    roundoff,    // the estimates stopped improving at the level of rounding
    unresolved_end,  // at an end singularity, the integral over the last double before the end exceeds the tolerance
    not_finite,  // an estimate is inf or nan
};

struct QuadOutcome {
    std::vector<double> value;   // per row
    std::vector<double> error;   // per component (a complex one has two rows)
    std::vector<double> tolerance;  // per component, max(atol, rtol |value|)
    std::size_t rows = 0;
    bool complex = false;
    std::uint64_t order = 0;        // nodes of the rule that gave the value, over all panels
    std::uint64_t evaluations = 0;
    std::uint64_t panels = 0;
    bool subdivided = false;
    bool extrapolated = false;
    QuadStatus status = QuadStatus::converged;
    double where = 0.0;  // for narrow: the middle of the narrowest such panel
};

QuadOutcome adaptive_quad(const Integrand& f, const QuadProblem& problem);

}  // namespace kavrel::detail
