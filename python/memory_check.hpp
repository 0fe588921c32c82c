// Allocations that grow with the input are weighed first: Linux grants a large
// request at once and kills the process when its pages are written past what
// the machine or the process's cgroup can back.  A refusal is a MemoryError
// that says what was asked and what is left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bindings.hpp"
#include "runtime/memory_limit.hpp"

namespace kavrel::python {

// "160 GB", "2.2 GB", "512 kB": decimal units, at least two significant digits.
inline std::string readable_bytes(double bytes) {
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    int unit = 0;
    while (bytes >= 999.5 && unit < 8) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, bytes < 9.95 && unit > 0 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

// "1 node", "3 nodes": a count and its noun, for the messages.
inline std::string count_text(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

[[noreturn]] inline void throw_memory_error(const std::string& message) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

// Raises MemoryError, "WHAT needs 160 GB; 22 GB are available", when `bytes`
// more cannot be backed.  Needs the interpreter lock.
inline void check_memory(double bytes, const std::string& what) {
    if (!detail::exceeds_available_memory(bytes)) return;
    throw_memory_error(what + " needs " + readable_bytes(bytes) + "; " + readable_bytes(detail::available_memory()) +
                       " are available");
}

}  // namespace kavrel::python
