/*
 * Gives Python a QuadPair whose theta and weight are set through the constructor and cannot be
 * assigned afterwards. x is bound as a method, so Python must call it.
 */
#include "bindings.hpp"

#include <string>

#include <kavrel/quad_pair.hpp>

namespace kavrel::python {

void bind_quad_pair(py::module_& m) {
    py::class_<QuadPair>(m, "QuadPair",
                         "\nA single Gauss\u2013Legendre node/weight pair.\n\n"
                         "Attributes\n----------\n"
                         "theta : float   \u2013 angle in radians  (0 <= theta <= pi)\n"
                         "weight: float   \u2013 quadrature weight\n")
        .def(py::init<double, double>(), py::arg("theta"), py::arg("weight"),
             "Create a QuadPair from (theta, weight).")
        .def(py::init<>())
        .def_readonly("theta", &QuadPair::theta, "Angle theta of the node (radians).")
        .def_readonly("weight", &QuadPair::weight, "Quadrature weight for this node.")
        .def("x", &QuadPair::x, "Return cos(theta): the node mapped to x-space.")
        // std::to_string writes a double as printf's "%f" does, locale included.
        .def("__repr__", [](const QuadPair& p) {
            // Six digits follow the decimal point, so a weight of 0.00000012 prints as 0.000000;
            // read the attributes when the full value matters.
            return "<QuadPair theta=" + std::to_string(p.theta) +
                   ", weight=" + std::to_string(p.weight) + ">";
        });
}

}  // namespace kavrel::python
