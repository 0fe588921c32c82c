/*
 * Raises one flag once threads may start; the fork handler, finding it set in the child, raises
 * another that makes threads_usable return false there.
 */
#include "after_fork.hpp"

#include <omp.h>
#include <pthread.h>

#include <atomic>

namespace kavrel::detail {
namespace {

std::atomic<bool> threads_started{false};
std::atomic<bool> forked_after_threads{false};

// Runs in the child, which has one thread: only async-signal-safe atomics.
void on_fork_child() noexcept {
    if (threads_started.load(std::memory_order_relaxed))
        forked_after_threads.store(true, std::memory_order_relaxed);
}

[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, on_fork_child);

}  // namespace

bool threads_usable() noexcept {
    if (forked_after_threads.load(std::memory_order_relaxed)) return false;
    // Raised before the caller's region starts; a maximum of 1 does not raise it.
    if (omp_get_max_threads() > 1) threads_started.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace kavrel::detail
