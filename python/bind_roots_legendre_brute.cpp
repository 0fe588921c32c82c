#include <pybind11/numpy.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "bindings.hpp"
#include "runtime/memory_limit.hpp"
#include "stop_on_signal.hpp"

namespace kavrel::python {
namespace {

py::tuple roots_legendre_brute_arrays(std::int32_t n) {
    if (n < 0) throw std::length_error("cannot create std::vector larger than max_size()");
    // Two working vectors and their two copies at the peak.
    if (detail::exceeds_available_memory(4.0 * sizeof(double) * n)) throw std::bad_alloc();
    std::vector<double> x(static_cast<std::size_t>(n));
    std::vector<double> w(static_cast<std::size_t>(n));
    stop_on_signal([&](const StopCheck& stop) { roots_legendre_brute(n, x.data(), w.data(), stop); });
    // Without a base object NumPy copies the data into arrays of its own.
    return py::make_tuple(py::array_t<double>({x.size()}, {sizeof(double)}, x.data()),
                          py::array_t<double>({w.size()}, {sizeof(double)}, w.data()));
}

}  // namespace

void bind_roots_legendre_brute(py::module_& m) {
    m.def("roots_legendre_brute", &roots_legendre_brute_arrays, py::arg("n"),
          "Return (x, w) as NumPy arrays for Gauss\u2013Legendre rule of order n.");
}

}  // namespace kavrel::python
