#include <pybind11/numpy.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <kavrel/exact_sum.hpp>

#include "bindings.hpp"
#include "memory_check.hpp"

namespace kavrel::python {
namespace {

// One exact sum per row of an integrand's values.  The sums are computed with
// the interpreter lock released, so each set has a lock of its own: two Python
// threads that use one set take turns.
struct ExactSums {
    explicit ExactSums(std::size_t rows) : rows(rows) {}

    std::vector<ExactSum> rows;
    std::mutex busy;
};

std::string rows_text(std::size_t rows) { return count_text(rows, "row", "rows"); }

std::unique_ptr<ExactSums> new_sums(std::size_t rows) {
    check_memory(static_cast<double>(rows) * sizeof(ExactSum), "an accumulator of " + rows_text(rows));
    return std::make_unique<ExactSums>(rows);
}

// The sums of a Python object.  pybind11 makes an object in two steps, __new__
// then __init__, and would hand a method the raw memory of one whose __init__
// never ran (ExactSums.__new__(ExactSums), or a pickle that creates the object
// and never sets its state); its holder exists only once a constructor has run.
ExactSums& sums_of(py::handle self) {
    if (!py::isinstance<ExactSums>(self))
        throw py::type_error("expected ExactSums, not " + std::string(Py_TYPE(self.ptr())->tp_name));
    auto* const instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    const py::detail::value_and_holder v_h =
        instance->get_value_and_holder(py::detail::get_type_info(typeid(ExactSums)));
    if (!v_h.holder_constructed())
        throw py::type_error("this ExactSums was never initialised: make one with ExactSums(rows)");
    return *v_h.value_ptr<ExactSums>();
}

// Adds w[j] * y[r, j] to row first_row + r, for every row r of y.
void add(py::handle self, const py::array_t<double, py::array::c_style>& w, const py::array& y,
         std::size_t first_row) {
    ExactSums& sums = sums_of(self);
    if (w.ndim() != 1) throw std::invalid_argument("w must be one-dimensional");
    if (y.ndim() != 2 || !y.dtype().is(py::dtype::of<double>()))
        throw std::invalid_argument("y must be a two-dimensional float64 array");
    const auto rows = static_cast<std::size_t>(y.shape(0));
    const auto count = static_cast<std::size_t>(y.shape(1));
    if (count != static_cast<std::size_t>(w.shape(0)))
        throw std::invalid_argument("w and the rows of y differ in length");
    if (first_row > sums.rows.size() || rows > sums.rows.size() - first_row)
        throw std::invalid_argument("y has more rows than the sums");
    if (y.strides(0) % py::ssize_t(sizeof(double)) != 0 || y.strides(1) % py::ssize_t(sizeof(double)) != 0)
        throw std::invalid_argument("y must be aligned to whole doubles");
    const auto* const base = static_cast<const char*>(y.data());
    const py::ssize_t row_stride = y.strides(0);
    const py::ssize_t y_stride = y.strides(1) / py::ssize_t(sizeof(double));
    const double* const weights = w.data();
    const py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> hold(sums.busy);
    for (std::size_t r = 0; r < rows; ++r)
        add_products(sums.rows[first_row + r], weights,
                     reinterpret_cast<const double*>(base + static_cast<py::ssize_t>(r) * row_stride), count,
                     y_stride);
}

void merge(py::handle self, py::handle from) {
    ExactSums& sums = sums_of(self);
    ExactSums& other = sums_of(from);
    if (other.rows.size() != sums.rows.size()) throw std::invalid_argument("the sums differ in rows");
    const py::gil_scoped_release unlocked;
    // A set merged into itself doubles: its lock is taken once.
    std::unique_lock<std::mutex> hold_sums(sums.busy, std::defer_lock);
    std::unique_lock<std::mutex> hold_other(other.busy, std::defer_lock);
    if (&other == &sums)
        hold_sums.lock();
    else
        std::lock(hold_sums, hold_other);
    for (std::size_t r = 0; r < sums.rows.size(); ++r) kavrel::add(sums.rows[r], other.rows[r]);
}

py::array_t<double> values(py::handle self) {
    ExactSums& sums = sums_of(self);
    check_memory(static_cast<double>(sums.rows.size()) * sizeof(double), "an array of " + std::to_string(sums.rows.size()) + " sums");
    py::array_t<double> out(static_cast<py::ssize_t>(sums.rows.size()));
    double* const to = out.mutable_data();
    {
        const py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> hold(sums.busy);
        for (std::size_t r = 0; r < sums.rows.size(); ++r) to[r] = value(sums.rows[r]);
    }
    return out;
}

// Per row: the normalised limbs, then the flags, as little-endian int64.
constexpr std::size_t kWordsPerRow = ExactSum::kLimbs + 1;
constexpr std::size_t kBytesPerRow = kWordsPerRow * sizeof(std::int64_t);

py::bytes state(py::handle self) {
    ExactSums& sums = sums_of(self);
    const double bytes = static_cast<double>(sums.rows.size()) * kBytesPerRow;
    check_memory(bytes, "the state of " + rows_text(sums.rows.size()));
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(sums.rows.size() * kBytesPerRow));
    if (raw == nullptr) throw py::error_already_set();
    py::bytes out = py::reinterpret_steal<py::bytes>(raw);
    char* at = PyBytes_AS_STRING(raw);
    {
        const py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> hold(sums.busy);
        for (ExactSum row : sums.rows) {
            normalise(row);
            const std::int64_t flags = std::int64_t{row.nan} | std::int64_t{row.plus_infinity} << 1 |
                                       std::int64_t{row.minus_infinity} << 2;
            std::memcpy(at, row.limb, sizeof row.limb);
            std::memcpy(at + sizeof row.limb, &flags, sizeof flags);
            at += kBytesPerRow;
        }
    }
    return out;
}

std::unique_ptr<ExactSums> from_state(const py::bytes& data) {
    char* at = nullptr;
    py::ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &at, &size) != 0) throw py::error_already_set();
    if (static_cast<std::size_t>(size) % kBytesPerRow != 0) throw std::invalid_argument("not the state of exact sums");
    std::unique_ptr<ExactSums> sums = new_sums(static_cast<std::size_t>(size) / kBytesPerRow);
    for (ExactSum& row : sums->rows) {
        std::memcpy(row.limb, at, sizeof row.limb);
        at += sizeof row.limb;
        std::int64_t flags;
        std::memcpy(&flags, at, sizeof flags);
        at += sizeof flags;
        for (int i = 0; i + 1 < ExactSum::kLimbs; ++i)
            if (row.limb[i] < 0 || row.limb[i] >> ExactSum::kLimbBits != 0)
                throw std::invalid_argument("not the state of exact sums");
        // The top limb holds the sign, and a sum beyond its bounds is infinite.
        const std::int64_t top = row.limb[ExactSum::kLimbs - 1];
        if (top <= -ExactSum::kTopLimb || top >= ExactSum::kTopLimb)
            throw std::invalid_argument("not the state of exact sums");
        row.nan = flags & 1;
        row.plus_infinity = flags & 2;
        row.minus_infinity = flags & 4;
    }
    return sums;
}

}  // namespace

void bind_exact_sums(py::module_& m) {
    py::class_<ExactSums>(m, "ExactSums",
                          "Exact sums of products w_i * y_i, one per row, rounded once when read.")
        .def(py::init(&new_sums), py::arg("rows"))
        .def_property_readonly("rows", [](py::handle self) { return sums_of(self).rows.size(); })
        .def("add", &add, py::arg("w"), py::arg("y"), py::arg("first_row") = 0,
             "Add w[j] * y[r, j] to row first_row + r for every row r of the 2-D float64 array y.")
        .def("merge", &merge, py::arg("other"), "Add the sums of another ExactSums with as many rows.")
        .def("values", &values, "Each row's sum, rounded to the nearest double.")
        .def(py::pickle(&state, &from_state));
}

}  // namespace kavrel::python
