// fork() and the OpenMP thread pool.
//
// A process forked from one that has run parallel regions inherits GNU OpenMP's
// thread pool without its threads, and its next parallel region with more than
// one thread waits for them for ever.  So a child forked after the core may have
// started threads computes its rules on the thread that calls, which gives the
// same bits (results do not depend on the number of threads).  A child forked
// before that, as from a forkserver, keeps its threads.
#pragma once

namespace kavrel::detail {

// For the if() clause of every parallel region of the core: whether the region
// may use threads.  False only in a process forked after the core may have
// started threads (a region of it allowed more than one).
bool threads_usable() noexcept;

}  // namespace kavrel::detail
