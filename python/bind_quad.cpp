#include <pybind11/numpy.h>

#include <complex>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "quad/adaptive.hpp"

namespace kavrel::python {
namespace {

// How f takes its points: an array of them at once, or one float at a time.
enum class Calls { undecided, vectorised, pointwise };

Calls calls_named(const std::string& name) {
    if (name == "auto") return Calls::undecided;
    if (name == "vectorised") return Calls::vectorised;
    if (name == "pointwise") return Calls::pointwise;
    throw std::invalid_argument("calls must be 'auto', 'vectorised' or 'pointwise', not '" + name + "'");
}

// "TypeError (the message)", for a message about an exception.
std::string described(const py::error_already_set& error) {
    return error.type().attr("__name__").cast<std::string>() + " (" + py::str(error.value()).cast<std::string>() + ")";
}

bool wrong_kind_of_argument(const py::error_already_set& error) {
    return error.matches(PyExc_TypeError) || error.matches(PyExc_ValueError);
}

// The integrand f(x, *args) as the core calls it.  Values that are not a plain
// float64 array of the right length (several rows, complex numbers, other
// dtypes, a scalar, wrong shapes) go through the package's own conversion,
// kavrel._quad._rows, which also words the errors.
class PythonIntegrand {
public:
    PythonIntegrand(py::object f, py::tuple args, Calls calls)
        : f_(std::move(f)), args_(std::move(args)), calls_(calls) {}

    void operator()(const double* x, std::size_t count, detail::Samples& out) {
        switch (calls_) {
        case Calls::vectorised:
            return take(call_with_array(x, count), count, out);
        case Calls::pointwise:
            return one_by_one(x, count, out);
        case Calls::undecided:
            return first_call(x, count, out);
        }
    }

    bool pointwise() const { return calls_ == Calls::pointwise; }
    const py::object& shape() const { return shape_; }

private:
    py::object call_with(py::object point) {
        py::tuple call_args(1 + args_.size());
        call_args[0] = std::move(point);
        for (std::size_t i = 0; i < args_.size(); ++i) call_args[i + 1] = args_[i];
        PyObject* result = PyObject_Call(f_.ptr(), call_args.ptr(), nullptr);
        if (result == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(result);
    }

    py::object call_with_array(const double* x, std::size_t count) {
        py::array_t<double> points(static_cast<py::ssize_t>(count));
        std::memcpy(points.mutable_data(), x, count * sizeof(double));
        return call_with(std::move(points));
    }

    // f decides at its first call: an array of points, unless calling it so
    // raises TypeError or ValueError (math.sin, an `if` on x) and one point at a
    // time works.  A single number returned for an array stands for a constant,
    // unless f gives other numbers at single points (np.max, a sum).
    void first_call(const double* x, std::size_t count, detail::Samples& out) {
        py::object y;
        try {
            y = call_with_array(x, count);
        } catch (py::error_already_set& error) {
            if (!wrong_kind_of_argument(error)) throw;
            calls_ = Calls::pointwise;
            try {
                return one_by_one(x, count, out);
            } catch (py::error_already_set& again) {
                if (!wrong_kind_of_argument(again)) throw;
                throw py::type_error("f must take an array of points and return an array of values, or take one "
                                     "float and return a number: called with an array it raised " +
                                     described(error) + ", and with the float " +
                                     py::repr(py::float_(x[0])).cast<std::string>() + " " + described(again));
            }
        }
        calls_ = Calls::vectorised;
        if (plain(y, count, out)) return;
        if (count > 0 && is_single_number(y)) {
            const py::object single = try_point(x[0]);
            const py::object last = try_point(x[count - 1]);
            if (single && last && !(same_number(single, y) && same_number(last, y))) {
                calls_ = Calls::pointwise;
                return one_by_one(x, count, out);
            }
        }
        take(y, count, out);
    }

    static bool is_single_number(const py::object& y) {
        return py::isinstance<py::float_>(y) || py::isinstance<py::int_>(y) ||
               (py::hasattr(y, "ndim") && py::int_(y.attr("ndim")).cast<long>() == 0);
    }

    // f at one float, or nothing where it raises an Exception (a KeyboardInterrupt
    // passes on).
    py::object try_point(double x) {
        try {
            return call_with(py::float_(x));
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) throw;
            return py::object();
        }
    }

    static bool same_number(const py::object& a, const py::object& b) {
        const int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
        if (equal < 0) {
            PyErr_Clear();
            return false;
        }
        return equal == 1;
    }

    void one_by_one(const double* x, std::size_t count, detail::Samples& out) {
        std::vector<double> plain(count);
        py::list values;
        bool all_floats = true;
        for (std::size_t i = 0; i < count; ++i) {
            py::object v = call_with(py::float_(x[i]));
            if (all_floats && PyFloat_CheckExact(v.ptr())) {
                plain[i] = PyFloat_AS_DOUBLE(v.ptr());
                continue;
            }
            if (all_floats) {
                all_floats = false;
                for (std::size_t j = 0; j < i; ++j) values.append(py::float_(plain[j]));
            }
            values.append(v);
        }
        if (all_floats) {
            expect(empty_shape(), false);
            out.rows = 1;
            out.complex = false;
            out.y = std::move(plain);
            return;
        }
        convert(package("_pointwise_rows")(values, count), count, out);
    }

    // A float64 array of count values, the common case, is read directly.
    bool plain(const py::object& y, std::size_t count, detail::Samples& out) {
        if (!py::isinstance<py::array_t<double>>(y)) return false;
        const auto a = py::reinterpret_borrow<py::array>(y);
        if (a.ndim() != 1 || static_cast<std::size_t>(a.shape(0)) != count ||
            a.strides(0) % py::ssize_t(sizeof(double)) != 0)
            return false;
        expect(empty_shape(), false);
        out.rows = 1;
        out.complex = false;
        out.y.resize(count);
        const auto* base = static_cast<const char*>(a.data());
        if (a.strides(0) == sizeof(double)) {
            if (count > 0) std::memcpy(out.y.data(), base, count * sizeof(double));
        } else {
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(&out.y[i], base + static_cast<py::ssize_t>(i) * a.strides(0), sizeof(double));
        }
        return true;
    }

    void take(const py::object& y, std::size_t count, detail::Samples& out) {
        if (!plain(y, count, out)) convert(package("_rows")(y, count), count, out);
    }

    static const py::tuple& empty_shape() {
        static const py::tuple empty;
        return empty;
    }

    void convert(const py::object& converted, std::size_t count, detail::Samples& out) {
        const auto parts = converted.cast<py::tuple>();
        const auto rows = parts[0].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
        expect(parts[1], parts[2].cast<bool>());
        out.rows = static_cast<std::size_t>(rows.shape(0));
        out.complex = parts[2].cast<bool>();
        out.y.assign(rows.data(), rows.data() + out.rows * count);
    }

    // The leading shape and kind of f's values stay those of its first call.
    void expect(const py::object& shape, bool complex) {
        if (!shape_) {
            shape_ = shape;
            complex_ = complex;
            return;
        }
        if (complex != complex_ || (shape.ptr() != shape_.ptr() && !shape.equal(shape_)))
            throw py::value_error("f returned values of leading shape " + py::repr(shape).cast<std::string>() +
                                  (complex ? " (complex)" : " (real)") + ", unlike before: " +
                                  py::repr(shape_).cast<std::string>() + (complex_ ? " (complex)" : " (real)"));
    }

    // The package's conversion of values other than a float64 array, looked up
    // when needed: the common case never is.
    static py::object package(const char* name) { return py::module_::import("kavrel._quad").attr(name); }

    py::object f_;
    py::tuple args_;
    Calls calls_;
    py::object shape_;
    bool complex_ = false;
};

const char* status_name(detail::QuadStatus status) {
    switch (status) {
    case detail::QuadStatus::converged: return "converged";
    case detail::QuadStatus::too_few: return "too_few";
    case detail::QuadStatus::budget: return "budget";
    case detail::QuadStatus::panels: return "panels";
    case detail::QuadStatus::narrow: return "narrow";
    case detail::QuadStatus::roundoff: return "roundoff";
    case detail::QuadStatus::not_finite: return "not_finite";
    case detail::QuadStatus::unresolved_end: return "unresolved_end";
    }
    return "";
}

// Values per component, in the shape of f's values: a Python float or complex
// for a scalar integrand, an array otherwise.  A complex value is made from
// its parts, so that an infinite or nan imaginary part leaves the real part
// alone (multiplying by 1j would not).
py::object shaped(const std::vector<double>& rows, bool complex, const py::object& shape) {
    const std::size_t count = complex ? rows.size() / 2 : rows.size();
    const bool scalar = py::len(shape) == 0;
    if (complex) {
        if (scalar && count == 1) return py::reinterpret_steal<py::object>(PyComplex_FromDoubles(rows[0], rows[1]));
        py::array_t<std::complex<double>> out(static_cast<py::ssize_t>(count));
        for (std::size_t c = 0; c < count; ++c) out.mutable_data()[c] = {rows[c], rows[count + c]};
        return out.attr("reshape")(shape);
    }
    if (scalar && count == 1) return py::float_(rows[0]);
    py::array_t<double> out(static_cast<py::ssize_t>(count));
    if (count > 0) std::memcpy(out.mutable_data(), rows.data(), count * sizeof(double));
    return out.attr("reshape")(shape);
}

// The integral of f over the pieces between `breaks` (negated when `reverse`),
// as a tuple: value, error, tolerance (in the shape of f's values), the order,
// the evaluations, the panels, whether quad subdivided and extrapolated, how it
// stopped, and where (for a stop at a place).  The package checks the
// arguments and words the result.
py::tuple quad(py::object f, const py::list& breaks, bool reverse, py::tuple args, double rtol, double atol,
               std::uint64_t max_evaluations, const std::string& calls) {
    PythonIntegrand integrand(std::move(f), std::move(args), calls_named(calls));
    detail::QuadProblem problem;
    for (const py::handle end : breaks) problem.breaks.push_back(end.cast<double>());
    problem.rtol = rtol;
    problem.atol = atol;
    problem.max_evaluations = max_evaluations;
    problem.stop_requested = [] { return PyErr_CheckSignals() != 0; };
    problem.unlocked = [](const std::function<void()>& work) {
        py::gil_scoped_release unlocked;
        work();
    };
    detail::QuadOutcome outcome;
    try {
        outcome = detail::adaptive_quad(std::ref(integrand), problem);
    } catch (const Cancelled&) {
        throw py::error_already_set();
    }
    if (reverse)
        for (double& v : outcome.value) v = -v;
    const py::object shape = integrand.shape() ? integrand.shape() : py::tuple();
    return py::make_tuple(shaped(outcome.value, outcome.complex, shape), shaped(outcome.error, false, shape),
                          shaped(outcome.tolerance, false, shape), outcome.order, outcome.evaluations,
                          outcome.panels, outcome.subdivided, outcome.extrapolated, status_name(outcome.status),
                          outcome.where);
}

}  // namespace

void bind_quad(py::module_& m) {
    m.def("quad", &quad, py::arg("f"), py::arg("breaks"), py::arg("reverse"), py::arg("args"), py::arg("rtol"),
          py::arg("atol"), py::arg("max_evaluations"), py::arg("calls"),
          "The integral of f(x, *args) over the pieces between breaks, to a tolerance, as a tuple of parts.");
}

}  // namespace kavrel::python
