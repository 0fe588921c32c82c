#include <pybind11/numpy.h>

#include <memory>
#include <utility>

#include "bindings.hpp"
#include "rule.hpp"

namespace kavrel::python {
namespace {

// Both buffers of one rule, owned by the capsule that the two arrays share.
struct RuleBuffers {
    RuleVector x;
    RuleVector w;
};

py::array view_over(const RuleVector& v, const py::capsule& owner) {
    // An empty vector has no buffer: NumPy then allocates and no base is attached.
    return py::array_t<double>({v.size()}, {sizeof(double)}, v.data(), owner);
}

py::tuple roots_legendre_arrays(std::uint64_t n) {
    auto rule = roots_legendre(n);
    auto record = std::make_unique<RuleBuffers>(RuleBuffers{std::move(rule.first), std::move(rule.second)});
    py::capsule owner(record.get(), [](void* p) { delete static_cast<RuleBuffers*>(p); });
    const RuleBuffers& buffers = *record.release();
    return py::make_tuple(view_over(buffers.x, owner), view_over(buffers.w, owner));
}

}  // namespace

void bind_roots_legendre(py::module_& m) {
    m.def("roots_legendre", &roots_legendre_arrays, py::arg("n"),
          "Return (x, w) as NumPy arrays for the Gauss\u2013Legendre rule of order n.\n\n"
          "x holds the n abscissae in ascending order and w their weights, both\n"
          "float64.  The arrays share memory computed in O(n) by a parallel loop;\n"
          "node i equals GLPair(n, n - i) with x = cos(theta).");
}

}  // namespace kavrel::python
