// What the guards against a container's limits cost, in one run:
//   bench_limits [rounds]
// The memory check before a large allocation (it reads the cgroup's files each
// time); the thread count of a region whose threads are in place, and of a
// thread's first region, which starts its threads once to see that they can;
// and a fork after a parallel region, which lets the pool go, with the first
// region after it.  Best of the rounds, in microseconds.
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/memory_limit.hpp"
#include "runtime/threads.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Best over the rounds of the mean time of `calls` calls of f.
template <class F>
double best_mean(int rounds, int calls, F&& f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) f();
        best = std::min(best, microseconds_since(start) / calls);
    }
    return best;
}

// A region that does nothing but count its team, with the core's choice of threads.
int region() {
    std::atomic<int> team{0};
#pragma omp parallel num_threads(kavrel::detail::region_threads()) default(none) shared(team)
    team.fetch_add(1, std::memory_order_relaxed);
    return team.load();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    int sink = 0;

    const double memory_check =
        best_mean(rounds, 100, [&] { sink += kavrel::detail::exceeds_available_memory(1e9); });

    sink += region();  // the pool in place
    const double pool_in_place = best_mean(rounds, 10000, [&] { sink += kavrel::detail::region_threads(); });

    // A new thread has no pool: its first region checks that its threads can start.
    double first_check = 1e300, first_region = 1e300;
    for (int r = 0; r < rounds; ++r) {
        std::thread([&] {
            const auto start = Clock::now();
            sink += kavrel::detail::region_threads();
            first_check = std::min(first_check, microseconds_since(start));
        }).join();
        std::thread([&] {
            const auto start = Clock::now();
            sink += region();
            first_region = std::min(first_region, microseconds_since(start));
        }).join();
    }

    double fork_round_trip = 1e300, region_after_fork = 1e300;
    const double region_in_place = best_mean(rounds, 100, [&] { sink += region(); });
    for (int r = 0; r < rounds; ++r) {
        sink += region();
        auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        fork_round_trip = std::min(fork_round_trip, microseconds_since(start));
        start = Clock::now();
        sink += region();
        region_after_fork = std::min(region_after_fork, microseconds_since(start));
    }

    std::printf("guards against a container's limits, %d threads, best of %d rounds\n",
                omp_get_max_threads(), rounds);
    std::printf("  memory check before a large allocation      %8.2f us\n", memory_check);
    std::printf("  threads for a region, pool in place         %8.3f us\n", pool_in_place);
    std::printf("  threads for a thread's first region         %8.2f us\n", first_check);
    std::printf("  first region of a thread, all told          %8.2f us\n", first_region);
    std::printf("  region, pool in place                       %8.2f us\n", region_in_place);
    std::printf("  fork and wait for a child that exits        %8.2f us\n", fork_round_trip);
    std::printf("  first region after the fork                 %8.2f us\n", region_after_fork);
    return sink == -1;
}
