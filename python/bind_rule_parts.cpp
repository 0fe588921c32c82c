#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>

#include "bindings.hpp"
#include "memory_check.hpp"
#include "numpy_owner.hpp"
#include "rule/rule_kernel.hpp"
#include "stop_on_signal.hpp"
#include "rule/whole_rule.hpp"

namespace kavrel::python {
namespace {

Nodes nodes_named(const std::string& name) {
    if (name == "symmetric") return Nodes::symmetric;
    if (name == "reflected") return Nodes::reflected;
    if (name == "angles") return Nodes::angles;
    throw std::invalid_argument("nodes must be 'symmetric', 'reflected' or 'angles', not '" + name + "'");
}

std::string nodes_text(std::uint64_t count) { return count_text(count, "node", "nodes"); }

// The map onto [a, b] for a rule in the form `nodes`: any interval other than
// [-1, 1] holds the symmetric form, placed from the nearer end.
detail::IntervalMap map_for(Nodes form, double a, double b) {
    const detail::IntervalMap map = detail::interval_map(a, b);
    if (!map.identity && form != Nodes::symmetric)
        throw std::invalid_argument("only the symmetric form can be mapped to an interval");
    return map;
}

// The whole rule on [a, b], over memory of its own (no copy).
py::tuple rule(std::uint64_t n, const std::string& nodes, double a, double b) {
    const Nodes form = nodes_named(nodes);
    const detail::IntervalMap map = map_for(form, a, b);
    // Longer rules are refused by the core, as too long for any vector.
    if (n <= detail::kLargestVector) {
        detail::check_room(map, n);
        check_memory(2.0 * sizeof(double) * static_cast<double>(n), "a rule of " + nodes_text(n));
    }
    return arrays_owning(stop_on_signal_unlocked([&](const StopCheck& stop) {
        return detail::roots_legendre_with(detail::preferred_kernel(), n, form, stop, map);
    }));
}

// Positions [start, stop) of the rule on [a, b], and then those of a second run
// [second_start, second_stop), in new arrays.  A run with its mirror image is
// computed a pair of nodes at a time, at half the cost of either alone.
py::tuple rule_runs(std::uint64_t n, std::uint64_t start, std::uint64_t stop, std::uint64_t second_start,
                    std::uint64_t second_stop, const std::string& nodes, double a, double b) {
    const auto bounds = [&] {
        return "(n=" + std::to_string(n) + ", start=" + std::to_string(start) + ", stop=" + std::to_string(stop) +
               ", second_start=" + std::to_string(second_start) + ", second_stop=" + std::to_string(second_stop) +
               ")";
    };
    if (start > stop || stop > n || second_start > second_stop || second_stop > n)
        throw std::invalid_argument("rule_runs" + bounds() + " needs runs with 0 <= start <= stop <= n");
    if (second_start < second_stop && start < stop && second_start < stop && start < second_stop)
        throw std::invalid_argument("rule_runs" + bounds() + " needs runs that do not overlap");
    const Nodes form = nodes_named(nodes);
    const detail::IntervalMap map = map_for(form, a, b);
    detail::check_room(map, n);
    const std::uint64_t first = stop - start;
    const std::uint64_t count = first + (second_stop - second_start);
    if (count > detail::kLargestVector) throw_memory_error("a slice of " + nodes_text(count) + " is longer than any array");
    check_memory(2.0 * sizeof(double) * static_cast<double>(count), "a slice of " + nodes_text(count));
    py::array_t<double> x(static_cast<py::ssize_t>(count));
    py::array_t<double> w(static_cast<py::ssize_t>(count));
    detail::Destination to{n, start, stop, x.mutable_data(), w.mutable_data(), form, map};
    to.second = {second_start, second_stop, x.mutable_data() + first, w.mutable_data() + first};
    stop_on_signal_unlocked([&](const StopCheck& check) {
        detail::fill_slice(detail::preferred_kernel(), to, detail::kPiecePairs, check);
    });
    return py::make_tuple(std::move(x), std::move(w));
}

py::tuple rule_slice(std::uint64_t n, std::uint64_t start, std::uint64_t stop, const std::string& nodes,
                     double a, double b) {
    kavrel::detail::check_slice(n, start, stop);
    return rule_runs(n, start, stop, 0, 0, nodes, a, b);
}

// Nodes of [-1, 1] (from Newton's method, say) mapped to [a, b] in place, from
// the nearer end; the weights scaled.
void map_to_interval(py::array_t<double, py::array::c_style> x, py::array_t<double, py::array::c_style> w,
                     double a, double b) {
    if (x.ndim() != 1 || w.ndim() != 1 || x.shape(0) != w.shape(0))
        throw std::invalid_argument("map_to_interval needs two 1-d arrays of one length");
    kavrel::map_to_interval(a, b, x.mutable_data(), w.mutable_data(), static_cast<std::size_t>(x.shape(0)));
}

}  // namespace

void bind_rule_parts(py::module_& m) {
    m.def("rule", &rule, py::arg("n"), py::arg("nodes"), py::arg("a"), py::arg("b"),
          "The n-point rule on [a, b] as (x, w), over memory computed once and not copied.");
    m.def("rule_slice", &rule_slice, py::arg("n"), py::arg("start"), py::arg("stop"), py::arg("nodes"),
          py::arg("a"), py::arg("b"), "Positions [start, stop) of the n-point rule on [a, b] as (x, w).");
    m.def("rule_runs", &rule_runs, py::arg("n"), py::arg("start"), py::arg("stop"), py::arg("second_start"),
          py::arg("second_stop"), py::arg("nodes"), py::arg("a"), py::arg("b"),
          "Positions [start, stop), then [second_start, second_stop), of the n-point rule on [a, b] as (x, w).");
    m.def("map_to_interval", &map_to_interval, py::arg("x").noconvert(), py::arg("w").noconvert(), py::arg("a"),
          py::arg("b"), "Maps the nodes x and weights w of a rule on [-1, 1] to [a, b], in place.");
    m.def("check_room", [](std::uint64_t n, double a, double b) { detail::check_room(detail::interval_map(a, b), n); },
          py::arg("n"), py::arg("a"), py::arg("b"),
          "Raises ValueError unless at least n doubles lie strictly between a and b.");
}

}  // namespace kavrel::python
