/*
 * Lets Python code run the same memory check that the C++ bindings make before they allocate large
 * arrays.
 */
#include "bindings.hpp"
#include "memory_check.hpp"

namespace kavrel::python {

void bind_memory(py::module_& m) {
    m.def("check_memory", &check_memory, py::arg("nbytes"), py::arg("what"),
          "Raise MemoryError, saying what `what` needs and what is available, when nbytes more cannot be "
          "backed by the machine's memory or what the process's cgroup leaves.");
}

}  // namespace kavrel::python
