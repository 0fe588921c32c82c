/*
 * Compares a request with total RAM plus swap; a failed sysinfo call lets it pass.
 */
#include "memory_limit.hpp"

#include <sys/sysinfo.h>

namespace kavrel::detail {

bool exceeds_available_memory(double bytes) noexcept {
    if (bytes <= double(1 << 20)) return false;  // no system call for small requests
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return false;
    // sysinfo counts both totals in units of mem_unit bytes.
    const double total = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
                         static_cast<double>(info.mem_unit);
    return bytes > total;
}

}  // namespace kavrel::detail
