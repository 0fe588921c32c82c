// Doubles as text, exactly as Python's repr writes them, fast enough to stream
// rules of billions of nodes.
//
// repr gives the shortest digit string that reads back to the same double, in
// fixed notation when the decimal exponent lies in [-4, 16) (with at least one
// digit after the point), otherwise as d.ddde+XX with at least two exponent
// digits.  std::to_chars in scientific form without a precision gives the same
// shortest digits and the same exponent field, so only the fixed layout is ours
// to rebuild.  Values are formatted in parallel blocks, each into its own part
// of one buffer; the parts are then closed up.
#include "bindings.hpp"

#include <omp.h>
#include <pybind11/numpy.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_check.hpp"
#include "runtime/threads.hpp"

namespace kavrel::python {
namespace {

// The longest repr of a double: "-2.2250738585072014e-308".
constexpr std::size_t kLongestRepr = 24;
// Items formatted by one thread at a time, a few hundred microseconds of work:
// fewer than this many are not worth a parallel region.
constexpr std::size_t kBlockItems = 4096;

char* put(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

char* put_repeated(char* out, char c, std::size_t count) {
    std::memset(out, c, count);
    return out + count;
}

// repr(v) at out; returns the end.  At most kLongestRepr characters.
char* put_repr(char* out, double v) {
    if (std::isnan(v)) return put(out, "nan", 3);  // repr drops the sign of a NaN
    if (std::isinf(v)) return v < 0 ? put(out, "-inf", 4) : put(out, "inf", 3);

    // d[.ddd]e+XX, or e+XXX: the exponent has two or three digits.
    char sci[32];
    const char* const end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* first = sci;
    if (*first == '-') *out++ = *first++;
    const char* const e = end[-4] == 'e' ? end - 4 : end - 5;
    int exponent = (e[2] - '0') * 10 + (e[3] - '0');
    if (e + 5 == end) exponent = exponent * 10 + (e[4] - '0');
    if (e[1] == '-') exponent = -exponent;
    if (exponent < -4 || exponent >= 16) return put(out, first, static_cast<std::size_t>(end - first));

    // Fixed notation: the first digit, then the others (after the point in sci).
    const char* const rest = first + 2 < e ? first + 2 : e;
    const auto others = static_cast<std::size_t>(e - rest);
    if (exponent < 0) {  // 0.000ddd
        out = put(out, "0.", 2);
        out = put_repeated(out, '0', static_cast<std::size_t>(-exponent - 1));
        *out++ = *first;
        return put(out, rest, others);
    }
    *out++ = *first;
    const auto whole = static_cast<std::size_t>(exponent);  // of the others, before the point
    if (whole >= others) {  // ddd000.0
        out = put(out, rest, others);
        out = put_repeated(out, '0', whole - others);
        return put(out, ".0", 2);
    }
    out = put(out, rest, whole);  // ddd.ddd
    *out++ = '.';
    return put(out, rest + whole, others - whole);
}

char* put_aligned(char* out, double v, std::size_t width) {
    if (width == 0) return put_repr(out, v);
    char text[kLongestRepr];
    const auto length = static_cast<std::size_t>(put_repr(text, v) - text);
    if (length < width) out = put_repeated(out, ' ', width - length);
    return put(out, text, length);
}

// Formats items [0, count) in parallel.  put_item(out, i) writes item i at out,
// at most `longest` characters, and returns the end; item i is preceded by
// `between` when i > 0.  The text is returned as bytes.
template <class PutItem>
py::bytes format_items(std::size_t count, std::size_t longest, const std::string& between,
                       const PutItem& put_item) {
    const std::size_t stride = longest + between.size();
    // Item i starts at i * stride at the latest, so each block of items is
    // written from there, and where its text ends is noted.  Blocks are dealt
    // out as threads come free: a thread that the system sets aside for a while
    // then holds up one block, not a whole share.
    const std::size_t blocks = (count + kBlockItems - 1) / kBlockItems;
    check_memory(static_cast<double>(count) * static_cast<double>(stride),
                 "the text of " + count_text(count, "value", "values"));
    std::vector<std::size_t> ends(blocks);  // before the bytes, which nothing owns yet
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(count * stride));
    if (raw == nullptr) throw py::error_already_set();
    char* const buffer = PyBytes_AS_STRING(raw);
    std::size_t size = 0;
    {
        // The bytes are no one else's yet, and the values are only read.
        const py::gil_scoped_release unlocked;
        const int threads = blocks > 1 ? detail::region_threads() : 1;
#pragma omp parallel for num_threads(threads) schedule(dynamic) default(none) \
    shared(blocks, count, stride, buffer, between, put_item, ends)
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t first = b * kBlockItems;
            const std::size_t last = first + kBlockItems < count ? first + kBlockItems : count;
            char* out = buffer + first * stride;
            for (std::size_t i = first; i < last; ++i) {
                if (i > 0) out = put(out, between.data(), between.size());
                out = put_item(out, i);
            }
            ends[b] = static_cast<std::size_t>(out - buffer);
        }
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t begin = b * kBlockItems * stride;
            std::memmove(buffer + size, buffer + begin, ends[b] - begin);
            size += ends[b] - begin;
        }
    }
    if (_PyBytes_Resize(&raw, static_cast<py::ssize_t>(size)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(raw);
}

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One line per pair: x[i] and w[i] right-aligned in `width` columns, joined by
// `separator`.
py::bytes format_rows(const Doubles& x, const Doubles& w, std::size_t width, const std::string& separator) {
    if (x.ndim() != 1 || w.ndim() != 1 || x.shape(0) != w.shape(0))
        throw std::invalid_argument("x and w must be one-dimensional and of one length");
    if (width > 256) throw std::invalid_argument("width must be at most 256");
    const double* const xs = x.data();
    const double* const ws = w.data();
    const std::size_t column = width > kLongestRepr ? width : kLongestRepr;
    return format_items(static_cast<std::size_t>(x.shape(0)), 2 * column + separator.size() + 1, "",
                        [&](char* out, std::size_t i) {
                            out = put_aligned(out, xs[i], width);
                            out = put(out, separator.data(), separator.size());
                            out = put_aligned(out, ws[i], width);
                            *out++ = '\n';
                            return out;
                        });
}

// The values joined by `separator`.
py::bytes format_list(const Doubles& values, const std::string& separator) {
    if (values.ndim() != 1) throw std::invalid_argument("values must be one-dimensional");
    const double* const vs = values.data();
    return format_items(static_cast<std::size_t>(values.shape(0)), kLongestRepr, separator,
                        [&](char* out, std::size_t i) { return put_repr(out, vs[i]); });
}

}  // namespace

void bind_text(py::module_& m) {
    m.def("format_rows", &format_rows, py::arg("x"), py::arg("w"), py::arg("width"), py::arg("separator"),
          "One line per node: repr of x[i] and of w[i], right-aligned in width columns, joined by separator.");
    m.def("format_list", &format_list, py::arg("values"), py::arg("separator"),
          "The repr of each value, joined by separator.");
}

}  // namespace kavrel::python
