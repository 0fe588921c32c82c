#include <pybind11/numpy.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <kavrel/exact_sum.hpp>

#include "bindings.hpp"

namespace kavrel::python {
namespace {

// One exact sum per row of an integrand's values.
struct ExactSums {
    std::vector<ExactSum> rows;
};

// Adds w[j] * y[r, j] to row first_row + r, for every row r of y.
void add(ExactSums& sums, const py::array_t<double, py::array::c_style>& w, const py::array& y,
         std::size_t first_row) {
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
    const auto* base = static_cast<const char*>(y.data());
    for (std::size_t r = 0; r < rows; ++r)
        add_products(sums.rows[first_row + r], w.data(),
                     reinterpret_cast<const double*>(base + static_cast<py::ssize_t>(r) * y.strides(0)), count,
                     y.strides(1) / py::ssize_t(sizeof(double)));
}

void merge(ExactSums& sums, const ExactSums& other) {
    if (other.rows.size() != sums.rows.size()) throw std::invalid_argument("the sums differ in rows");
    for (std::size_t r = 0; r < sums.rows.size(); ++r) kavrel::add(sums.rows[r], other.rows[r]);
}

py::array_t<double> values(const ExactSums& sums) {
    py::array_t<double> out(static_cast<py::ssize_t>(sums.rows.size()));
    for (std::size_t r = 0; r < sums.rows.size(); ++r) out.mutable_data()[r] = value(sums.rows[r]);
    return out;
}

// Per row: the normalised limbs, then the flags, as little-endian int64.
constexpr std::size_t kWordsPerRow = ExactSum::kLimbs + 1;

py::bytes state(const ExactSums& sums) {
    std::vector<std::int64_t> words;
    words.reserve(sums.rows.size() * kWordsPerRow);
    for (ExactSum row : sums.rows) {
        normalise(row);
        words.insert(words.end(), row.limb, row.limb + ExactSum::kLimbs);
        words.push_back(std::int64_t{row.nan} | std::int64_t{row.plus_infinity} << 1 |
                        std::int64_t{row.minus_infinity} << 2);
    }
    return py::bytes(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(std::int64_t));
}

ExactSums from_state(const py::bytes& data) {
    const std::string bytes = data;
    if (bytes.size() % (kWordsPerRow * sizeof(std::int64_t)) != 0)
        throw std::invalid_argument("not the state of exact sums");
    ExactSums sums;
    sums.rows.resize(bytes.size() / (kWordsPerRow * sizeof(std::int64_t)));
    const char* at = bytes.data();
    for (ExactSum& row : sums.rows) {
        std::memcpy(row.limb, at, sizeof row.limb);
        at += sizeof row.limb;
        std::int64_t flags;
        std::memcpy(&flags, at, sizeof flags);
        at += sizeof flags;
        for (int i = 0; i + 1 < ExactSum::kLimbs; ++i)
            if (row.limb[i] < 0 || row.limb[i] >> ExactSum::kLimbBits != 0)
                throw std::invalid_argument("not the state of exact sums");
        // The top limb holds the sign: any sum of up to 2^64 products leaves it
        // 0 or -1, and one far larger would overflow when sums are merged.
        const std::int64_t top = row.limb[ExactSum::kLimbs - 1];
        if (top < -(std::int64_t{1} << 31) || top >= std::int64_t{1} << 31)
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
        .def(py::init([](std::size_t rows) { return ExactSums{std::vector<ExactSum>(rows)}; }),
             py::arg("rows"))
        .def_property_readonly("rows", [](const ExactSums& s) { return s.rows.size(); })
        .def("add", &add, py::arg("w"), py::arg("y"), py::arg("first_row") = 0,
             "Add w[j] * y[r, j] to row first_row + r for every row r of the 2-D float64 array y.")
        .def("merge", &merge, py::arg("other"), "Add the sums of another ExactSums with as many rows.")
        .def("values", &values, "Each row's sum, rounded to the nearest double.")
        .def(py::pickle(&state, &from_state));
}

}  // namespace kavrel::python
