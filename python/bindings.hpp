// pybind11 enters the extensions through this header, first, so every binding
// file sees the same configuration.
#pragma once

#include <pybind11/pybind11.h>

namespace kavrel::python {

namespace py = pybind11;

// _kavrel
void bind_quad_pair(py::module_& m);
void bind_glpair(py::module_& m);
void bind_roots_legendre(py::module_& m);
void bind_roots_legendre_brute(py::module_& m);

// kavrel._native, the package's private extension
void bind_rule_parts(py::module_& m);
void bind_exact_sums(py::module_& m);
void bind_text(py::module_& m);
void bind_memory(py::module_& m);
void bind_quad(py::module_& m);

}  // namespace kavrel::python
