#include "bindings.hpp"

// Registration order is part of the module's face: the docstring, the class,
// then the functions.
PYBIND11_MODULE(_kavrel, m) {
    using namespace kavrel::python;
    m.doc() = "Python bindings for Kavrel (Gauss-Legendre utilities)";
    bind_quad_pair(m);
    bind_glpair(m);
    bind_roots_legendre(m);
    bind_roots_legendre_brute(m);
}
