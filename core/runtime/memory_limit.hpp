// Whether an allocation can be backed by memory.
//
// Linux grants large requests piecemeal and kills the process later, while the
// memory is first written; refusing up front turns that into std::bad_alloc.
#pragma once

#include <cstdint>

namespace kavrel::detail {

// True when `bytes` more would exceed the machine's memory and swap, or what
// the memory limits of the process's cgroup and of its ancestors still leave
// (cgroup v1 or v2; page cache counts as free, since the kernel reclaims it).
// Requests of a MiB or less are never refused, and neither is anything when
// the limits cannot be read.
bool exceeds_available_memory(double bytes) noexcept;

// The bytes that exceeds_available_memory weighs a request against: the
// machine's memory and swap, or less where a cgroup leaves less; infinity when
// nothing can be read.  For messages: it reads the limits every time.
double available_memory() noexcept;

}  // namespace kavrel::detail
