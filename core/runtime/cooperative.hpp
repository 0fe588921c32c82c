// One parallel region whose work can be stopped from the calling thread.
//
// Long computations are split into pieces.  Between its pieces every thread
// polls a shared flag; the calling thread also asks the caller's StopCheck and
// raises the flag when it says stop.  The calling thread is the only one that
// ever runs the StopCheck (a Python binding checks for signals there, which only
// that thread may do), and once its own share is done it keeps asking until the
// other threads are done too, so a stop is seen promptly whoever is still busy.
#pragma once

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include <kavrel/rule.hpp>

#include "threads.hpp"

namespace kavrel::detail {

class Poll {
public:
    Poll(const StopCheck* ask, std::atomic<bool>* stop) : ask_(ask), stop_(stop) {}

    // Whether to stop now.
    bool operator()() const {
        if (ask_ != nullptr && !stop_->load(std::memory_order_relaxed) && (*ask_)())
            stop_->store(true, std::memory_order_relaxed);
        return stop_->load(std::memory_order_relaxed);
    }

    bool asks() const { return ask_ != nullptr; }

private:
    const StopCheck* ask_;  // only on the calling thread, and only if there is a check
    std::atomic<bool>* stop_;
};

// Runs work(begin, end, poll) on every thread of one region, over contiguous
// shares of the items [0, count) as a static schedule would deal them.  Fewer
// than `serial_below` items run on the calling thread alone: waking the other
// threads would cost more than it saves, and on a busy machine a woken thread
// may not run for milliseconds.  Throws Cancelled after the region if the work
// was stopped.
template <class Work>
void cooperative_for(std::uint64_t count, std::uint64_t serial_below, const StopCheck& stop_requested,
                     Work&& work) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    const StopCheck* const ask = stop_requested ? &stop_requested : nullptr;
    const int threads = count < serial_below ? 1 : region_threads();
#pragma omp parallel num_threads(threads) default(none) shared(count, ask, work, stop, done)
    {
        const auto threads = static_cast<std::uint64_t>(omp_get_num_threads());
        const auto t = static_cast<std::uint64_t>(omp_get_thread_num());
        const std::uint64_t q = count / threads;
        const std::uint64_t r = count % threads;
        const std::uint64_t begin = t * q + (t < r ? t : r);
        const std::uint64_t end = begin + q + (t < r ? 1 : 0);
        const Poll poll(t == 0 ? ask : nullptr, &stop);
        if (begin < end) work(begin, end, poll);
        done.fetch_add(1, std::memory_order_release);
        if (poll.asks())
            while (done.load(std::memory_order_acquire) < threads && !poll()) std::this_thread::yield();
    }
    if (stop.load(std::memory_order_relaxed)) throw Cancelled();
}

}  // namespace kavrel::detail
