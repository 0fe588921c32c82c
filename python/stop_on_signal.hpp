// Long computations stop for Ctrl-C.
//
// Between pieces of its work the core asks a StopCheck, on the calling thread
// only.  Here it runs Python's signal handlers (PyErr_CheckSignals); when a
// handler raises, KeyboardInterrupt for Ctrl-C, the core stops, releases what
// it allocated and throws Cancelled, and the call raises the handler's
// exception.
//
// _kavrel keeps the interpreter lock throughout and asks between every two
// pieces.  The package's own extension releases the lock while the core
// computes, so that other Python threads run meanwhile (a Dask worker's event
// loop and heartbeats among them).  Python runs signal handlers only on the
// main thread and only with the lock: there the check takes the lock back for a
// moment every kSignalPoll, which keeps Ctrl-C prompt and costs a computation
// little even when another thread keeps the lock busy (it is handed over within
// the interpreter's switch interval, 5 ms).  On other threads, as for any
// Python code there, signals do not reach the computation.
#pragma once

#include <chrono>
#include <utility>

#include <kavrel/rule.hpp>

#include "bindings.hpp"

namespace kavrel::python {

inline constexpr std::chrono::milliseconds kSignalPoll{50};

template <class Work>
auto stop_on_signal(Work&& work) {
    const StopCheck signal_raised = [] { return PyErr_CheckSignals() != 0; };
    try {
        return std::forward<Work>(work)(signal_raised);
    } catch (const Cancelled&) {
        throw py::error_already_set();
    }
}

// Whether the calling thread is the one that runs Python's signal handlers.
inline bool runs_signal_handlers() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

// stop_on_signal with the lock released while `work` runs; `work` must not touch
// Python objects.
template <class Work>
auto stop_on_signal_unlocked(Work&& work) {
    const bool handles_signals = runs_signal_handlers();
    try {
        const py::gil_scoped_release released;
        auto next = std::chrono::steady_clock::now() + kSignalPoll;
        const StopCheck signal_raised = [&] {
            if (std::chrono::steady_clock::now() < next) return false;
            bool raised;
            {
                const py::gil_scoped_acquire locked;
                raised = PyErr_CheckSignals() != 0;
            }
            next = std::chrono::steady_clock::now() + kSignalPoll;
            return raised;
        };
        return std::forward<Work>(work)(handles_signals ? signal_raised : StopCheck{});
    } catch (const Cancelled&) {
        throw py::error_already_set();
    }
}

}  // namespace kavrel::python
