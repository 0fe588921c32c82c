#include "bindings.hpp"

// The kavrel package's own extension: rules in the package's conventions, slices
// of rules, exact sums, rules as text, the check of memory for what grows with
// the input, and integration to a tolerance.  Private: the package's functions
// check the arguments and are the interface.
PYBIND11_MODULE(_native, m) {
    using namespace kavrel::python;
    m.doc() = "Private extension of the kavrel package.";
    bind_rule_parts(m);
    bind_exact_sums(m);
    bind_text(m);
    bind_memory(m);
    bind_quad(m);
}
