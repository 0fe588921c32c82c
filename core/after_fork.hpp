// fork() and the OpenMP thread pool.
//
// A process forked from one that has run parallel regions inherits GNU OpenMP's
// thread pool without its threads, and its next parallel region with more than
// one thread waits for them for ever.  So a forked child computes its rules on
// the thread that calls, which gives the same bits (results do not depend on the
// number of threads).  Processes that want threads use spawn or forkserver.
#pragma once

namespace kavrel::detail {

// False in a process made by fork() from one that had the core loaded.
bool threads_usable() noexcept;

}  // namespace kavrel::detail
