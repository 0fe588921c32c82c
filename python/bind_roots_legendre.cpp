/*
 * Computes a whole rule in the reflected form, under a stop check for signals, and hands the
 * result to NumPy.
 */
#include "bindings.hpp"
#include "numpy_owner.hpp"
#include "stop_on_signal.hpp"

namespace kavrel::python {
namespace {

py::tuple roots_legendre_arrays(std::uint64_t n) {
    return arrays_owning(stop_on_signal(
        [n](const StopCheck& stop) { return roots_legendre(n, Nodes::reflected, stop); }));
}

}  // namespace

void bind_roots_legendre(py::module_& m) {
    // For n = 3, x[0] matches GLPair(3, 3) and x[2] matches GLPair(3, 1), since cos(theta) falls
    // as theta grows.
    m.def("roots_legendre", &roots_legendre_arrays, py::arg("n"),
          "Return (x, w) as NumPy arrays for the Gauss\u2013Legendre rule of order n.\n\n"
          "x holds the n abscissae in ascending order and w their weights, both\n"
          "float64.  The arrays share memory computed in O(n) by a parallel loop;\n"
          "node i equals GLPair(n, n - i) with x = cos(theta).");
}

}  // namespace kavrel::python
