#include "after_fork.hpp"

#include <pthread.h>

#include <atomic>

namespace kavrel::detail {
namespace {

std::atomic<bool> forked{false};

// Runs in the child, which has one thread: only an async-signal-safe store.
void on_fork_child() noexcept { forked.store(true, std::memory_order_relaxed); }

// Registered when the core is loaded, not at its first parallel region: another
// library may have started the pool before the fork.
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, on_fork_child);

}  // namespace

bool threads_usable() noexcept { return !forked.load(std::memory_order_relaxed); }

}  // namespace kavrel::detail
