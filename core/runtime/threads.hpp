// How many threads a parallel region of the core may use.
//
// GNU OpenMP fails in two ways that no caller can catch.  When the kernel will
// not start a thread a region needs (a pids limit in a container, RLIMIT_NPROC),
// the runtime prints "Thread creation failed" and ends the process; so before a
// region needs new threads, the core checks that they can start, and uses fewer
// if not.  And fork() copies only the calling thread while the runtime still
// lists that thread's pool of workers, so a parallel region in the child would
// wait for them for ever; so just before a fork the forking thread's pool is let
// go, whoever's regions filled it, and the child starts workers of its own.
// Results do not depend on the number of threads.
#pragma once

namespace kavrel::detail {

// For the num_threads() clause of every parallel region of the core: the
// runtime's default number of threads, at most four per CPU the process may
// run on, and fewer where no more can start.
int region_threads() noexcept;

}  // namespace kavrel::detail
