// NumPy arrays over the two buffers of a rule, without copying them: one capsule
// owns both buffers, and both arrays hold it as their base, so the memory lives
// until the last array that uses it goes.
#pragma once

#include <pybind11/numpy.h>

#include <memory>
#include <utility>

#include <kavrel/rule.hpp>

#include "bindings.hpp"

namespace kavrel::python {

struct RuleBuffers {
    RuleVector x;
    RuleVector w;
};

inline py::array view_over(const RuleVector& v, const py::capsule& owner) {
    // An empty vector has no buffer: NumPy then allocates and no base is attached.
    return py::array_t<double>({v.size()}, {sizeof(double)}, v.data(), owner);
}

inline py::tuple arrays_owning(std::pair<RuleVector, RuleVector>&& rule) {
    auto record = std::make_unique<RuleBuffers>(RuleBuffers{std::move(rule.first), std::move(rule.second)});
    py::capsule owner(record.get(), [](void* p) { delete static_cast<RuleBuffers*>(p); });
    const RuleBuffers& buffers = *record.release();
    return py::make_tuple(view_over(buffers.x, owner), view_over(buffers.w, owner));
}

}  // namespace kavrel::python
