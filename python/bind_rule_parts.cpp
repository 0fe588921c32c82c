#include <pybind11/numpy.h>

#include <new>
#include <stdexcept>
#include <string>

#include "bindings.hpp"
#include "memory_limit.hpp"
#include "numpy_owner.hpp"
#include "rule_kernel.hpp"
#include "stop_on_signal.hpp"
#include "whole_rule.hpp"

namespace kavrel::python {
namespace {

Nodes nodes_named(const std::string& name) {
    if (name == "symmetric") return Nodes::symmetric;
    if (name == "reflected") return Nodes::reflected;
    if (name == "angles") return Nodes::angles;
    throw std::invalid_argument("nodes must be 'symmetric', 'reflected' or 'angles', not '" + name + "'");
}

// The whole rule on [a, b], over memory of its own (no copy, huge pages).
py::tuple rule(std::uint64_t n, const std::string& nodes, double a, double b) {
    const detail::Affine map = detail::affine_map(a, b);
    const Nodes form = nodes_named(nodes);
    return arrays_owning(stop_on_signal([&](const StopCheck& stop) {
        return detail::roots_legendre_with(detail::preferred_kernel(), n, form, stop, map);
    }));
}

// Positions [start, stop) of the rule on [a, b], in new arrays.
py::tuple rule_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop, const std::string& nodes,
                     double a, double b) {
    if (start > stop || stop > n)
        throw std::invalid_argument("rule_slice(n=" + std::to_string(n) + ", start=" + std::to_string(start) +
                                    ", stop=" + std::to_string(stop) + ") needs 0 <= start <= stop <= n");
    const detail::Affine map = detail::affine_map(a, b);
    const Nodes form = nodes_named(nodes);
    const std::uint64_t count = stop - start;
    if (count > (std::uint64_t{1} << 60) - 1 ||
        detail::exceeds_available_memory(2.0 * sizeof(double) * static_cast<double>(count)))
        throw std::bad_alloc();
    py::array_t<double> x(static_cast<py::ssize_t>(count));
    py::array_t<double> w(static_cast<py::ssize_t>(count));
    const detail::Destination to{n, start, stop, x.mutable_data(), w.mutable_data(), form, map};
    stop_on_signal([&](const StopCheck& check) {
        detail::fill_slice(detail::preferred_kernel(), to, detail::kPiecePairs, check);
    });
    return py::make_tuple(std::move(x), std::move(w));
}

}  // namespace

void bind_rule_parts(py::module_& m) {
    m.def("rule", &rule, py::arg("n"), py::arg("nodes"), py::arg("a"), py::arg("b"),
          "The n-point rule on [a, b] as (x, w), over memory computed once and not copied.");
    m.def("rule_slice", &rule_slice, py::arg("n"), py::arg("start"), py::arg("stop"), py::arg("nodes"),
          py::arg("a"), py::arg("b"), "Positions [start, stop) of the n-point rule on [a, b] as (x, w).");
}

}  // namespace kavrel::python
