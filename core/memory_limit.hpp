// Whether an allocation can be backed by memory.
//
// Linux grants large requests piecemeal and kills the process later, while the
// memory is first written; refusing up front turns that into std::bad_alloc.
#pragma once

#include <cstdint>

namespace kavrel::detail {

// True when `bytes` more would exceed the memory this process may use.
bool exceeds_available_memory(double bytes) noexcept;

}  // namespace kavrel::detail
