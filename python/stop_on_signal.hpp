// Long computations stop for Ctrl-C.
//
// The calling thread keeps the interpreter lock throughout; between pieces of
// its work the core asks the StopCheck below, which runs Python's signal
// handlers (PyErr_CheckSignals).  When a handler raises, KeyboardInterrupt for
// Ctrl-C, the core stops, releases what it allocated and throws Cancelled, and
// the call raises the handler's exception.
#pragma once

#include <utility>

#include <kavrel/rule.hpp>

#include "bindings.hpp"

namespace kavrel::python {

template <class Work>
auto stop_on_signal(Work&& work) {
    const StopCheck signal_raised = [] { return PyErr_CheckSignals() != 0; };
    try {
        return std::forward<Work>(work)(signal_raised);
    } catch (const Cancelled&) {
        throw py::error_already_set();
    }
}

}  // namespace kavrel::python
