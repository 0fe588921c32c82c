// How many threads a parallel region of the core may use.
//
// fork() and the OpenMP thread pool: a process forked from one that has run
// parallel regions inherits GNU OpenMP's thread pool without its threads, and its
// next parallel region with more than one thread waits for them for ever.  So a
// child forked after the core may have started threads computes its rules on the
// thread that calls, which gives the same bits (results do not depend on the
// number of threads).  A child forked before that, as from a forkserver, keeps
// its threads.
#pragma once

namespace kavrel::detail {

// For the num_threads() clause of every parallel region of the core: the
// runtime's default number of threads, or 1 where more threads could not run
// (a process forked after threads were started).
int region_threads() noexcept;

}  // namespace kavrel::detail
