// Allocator for the two result buffers of a whole rule.
//
// Elements are default-initialised, not zero-filled: the rule loop writes every
// element exactly once, from the thread that owns it, so the pages of a fresh
// buffer are first touched in the parallel loop, each thread faulting in its
// own part, and placed near that thread.  Sizing the vector before the loop
// still guarantees that no thread ever reallocates it.
//
// The memory is plain malloc's.  Transparent huge pages were tried and dropped:
// on first touch a 2 MiB page costs the kernel far more than the 512 small
// pages it replaces on a virtual machine (a fresh rule of 10^8 nodes took 2 to
// 3 s with them, 0.4 s without), and warm calls gain nothing from them, since
// malloc hands a buffer of up to 32 MiB that was just freed straight back
// without a fault.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace kavrel {

template <class T>
struct RuleAllocator {
    using value_type = T;

    RuleAllocator() = default;
    template <class U>
    constexpr RuleAllocator(const RuleAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* p = std::malloc(count * sizeof(T));
        if (p == nullptr && count > 0) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    // Value-less construction leaves the element uninitialised (see above).
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend constexpr bool operator==(const RuleAllocator&, const RuleAllocator&) noexcept { return true; }
    friend constexpr bool operator!=(const RuleAllocator&, const RuleAllocator&) noexcept { return false; }
};

}  // namespace kavrel
