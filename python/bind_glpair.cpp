/*
 * Binds GLPair straight to Python with no wrapper, so a call can return its QuadPair once
 * bind_quad_pair has registered that class with pybind11.
 */
#include "bindings.hpp"

#include <kavrel/rule.hpp>

namespace kavrel::python {

void bind_glpair(py::module_& m) {
    m.def("GLPair", &GLPair, py::arg("n"), py::arg("k"),
          "\nReturn the *k*-th Gauss\u2013Legendre node/weight pair for *n* points.\n\n"
          "Parameters\n----------\n"
          "n : int\n    Quadrature order (number of nodes).\n"
          "k : int\n    1-based index of the desired node (1 \u2264 k \u2264 n).\n\n"
          "Returns\n-------\nQuadPair\n");
}

}  // namespace kavrel::python
