// The limit of a sequence by Wynn's epsilon algorithm.
//
// The epsilon algorithm turns partial sums s_0, s_1, ... into a table whose
// even columns converge faster than the sequence: column 2k is exact for a
// sequence that is a constant plus k geometric terms (or terms k q^k, as log
// singularities give), which is what bisection toward an end singularity
// produces.  Wynn, "On a device for computing the e_m(S_n) transformation",
// MTAC 10 (1956); for its use in adaptive quadrature, Piessens et al.,
// "QUADPACK" (1983), section 2.2.
#pragma once

#include <vector>

namespace kavrel::detail {

struct Limit {
    double value;
    double error;  // from the last changes seen in the table; infinite when too few terms
};

// The best estimate of the limit of `terms` from the even columns of the table,
// with an error estimate that is never below the last changes observed in the
// column it comes from.
Limit epsilon_limit(const std::vector<double>& terms);

}  // namespace kavrel::detail
