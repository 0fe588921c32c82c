/*
 * A fork handler turns the parent's record of having offered several threads into a flag that
 * holds the child to one.
 */
#include "threads.hpp"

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

int region_threads() noexcept {
    if (forked_after_threads.load(std::memory_order_relaxed)) return 1;
    const int threads = omp_get_max_threads();
    // Set before the caller's region starts, so a fork during it counts too; a maximum of 1 leaves
    // later children unrestricted.
    if (threads > 1) threads_started.store(true, std::memory_order_relaxed);
    return threads;
}

}  // namespace kavrel::detail
