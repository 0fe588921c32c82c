#include "threads.hpp"

#include <dlfcn.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavrel::detail {
namespace {

// The largest team the calling thread's pool can staff without new threads.
// GNU OpenMP keeps the workers of a thread's last region of more than one
// thread for its next region, and lets the surplus go when a team is smaller.
thread_local int pool_team = 1;

// fork() copies only the calling thread, while the runtime's pool of that
// thread still lists its workers: the child's next parallel region would wait
// for them for ever.  Letting the pool go first makes the child start workers
// of its own, and the parent too at its next region.  Inside a parallel region
// the runtime keeps the pool; a region in the child is then nested, and its
// threads are new ones anyway.
//
// A wheel carries a copy of the runtime under a name of its own, while other
// libraries of the process use the system's libgomp.so.1, whose pool is then
// a different one: it is let go too, if that runtime is loaded.
void before_fork() noexcept {
    if (omp_pause_resource_all(omp_pause_soft) == 0) pool_team = 1;
    if (void* shared = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
        using Pause = int (*)(omp_pause_resource_t);
        if (const auto pause = reinterpret_cast<Pause>(dlsym(shared, "omp_pause_resource_all")))
            pause(omp_pause_soft);
        dlclose(shared);
    }
}

[[maybe_unused]] const int registered = pthread_atfork(before_fork, nullptr, nullptr);

// A thread started only to see whether it can be: it notes its kernel id and
// ends as soon as the gate opens.
struct Probe {
    std::mutex* gate;
    pid_t id = 0;
};

void* pass_gate(void* arg) {
    auto* probe = static_cast<Probe*>(arg);
    probe->id = gettid();
    const std::lock_guard<std::mutex> pass(*probe->gate);
    return nullptr;
}

// A joined thread still counts against the limits until the kernel has
// released it, a moment later, when it leaves /proc/self/task.
void wait_for_release(const std::vector<Probe>& probes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (const Probe& probe : probes) {
        const std::string task = "/proc/self/task/" + std::to_string(probe.id);
        while (access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
}

// How many of `wanted` more threads the process may start now.  The kernel
// refuses threads beyond the pids limit of the process's cgroup, RLIMIT_NPROC
// and its own limits, and GNU OpenMP ends the process when a thread it needs
// cannot start.  So the threads are started here first, all alive at once,
// then let go.  A limit reached in between, by another process of the cgroup
// starting threads, is not seen.
int startable_threads(int wanted) noexcept {
    try {
        std::mutex gate;
        std::vector<Probe> probes(static_cast<std::size_t>(wanted), Probe{&gate});
        std::vector<pthread_t> threads;
        threads.reserve(probes.size());
        {
            const std::lock_guard<std::mutex> closed(gate);
            for (Probe& probe : probes) {
                pthread_t thread{};
                if (pthread_create(&thread, nullptr, pass_gate, &probe) != 0) break;
                threads.push_back(thread);
            }
        }
        for (const pthread_t thread : threads) pthread_join(thread, nullptr);
        probes.resize(threads.size());
        wait_for_release(probes);
        return static_cast<int>(threads.size());
    } catch (...) {  // std::bad_alloc
        return 0;
    }
}

// Threads per CPU that a region may have.  More than one serves a user who
// asks for more threads than CPUs on purpose; a request far beyond that
// (OMP_NUM_THREADS=99999999) would start thousands of threads to do the work
// of a few, and take seconds and gigabytes doing so.
constexpr int kThreadsPerCpu = 4;

// The CPUs this process may run on (its affinity mask), or 1 if unknown.
int usable_cpus() noexcept {
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* const set = CPU_ALLOC(cpus);
        if (set == nullptr) return 1;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return std::max(1, count);
        if (errno != EINVAL) return 1;  // EINVAL: a larger mask is needed
    }
    return 1;
}

}  // namespace

int region_threads() noexcept {
    const int wanted = std::max(1, std::min({omp_get_max_threads(), omp_get_thread_limit(),
                                              kThreadsPerCpu * usable_cpus()}));
    if (wanted == 1) return 1;
    if (omp_get_level() > 0) {
        // A region inside a region: it runs on the calling thread alone, or
        // starts all its other threads afresh.
        if (omp_get_active_level() >= omp_get_max_active_levels()) return wanted;
        return 1 + startable_threads(wanted - 1);
    }
    const int team = wanted <= pool_team ? wanted : pool_team + startable_threads(wanted - pool_team);
    if (team > 1) pool_team = team;
    return team;
}

}  // namespace kavrel::detail
