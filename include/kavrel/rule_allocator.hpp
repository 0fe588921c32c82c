// Allocator for the two result buffers of a whole rule.
//
// Elements are default-initialised, not zero-filled: the rule loop writes every
// element exactly once, from the thread that owns it, so the pages of a fresh
// buffer are first touched in the parallel loop, each thread faulting in its
// own part, and placed near that thread.  Sizing the vector before the loop
// still guarantees that no thread ever reallocates it.
//
// Where the memory comes from depends on the size, as measured on a virtual
// machine of 2 cores:
//  * Below 32 MiB, plain malloc: glibc serves such a buffer from its heap once
//    one like it has been freed, so a rule computed again and again (10^6
//    nodes, 8 MB a buffer) reuses memory already touched, without a fault.
//    Huge pages there would be fresh at every call: 8 faults of 2 MiB, each
//    zeroed by the kernel, cost more than the whole computation saves.
//  * From 32 MiB, the largest buffer glibc ever keeps on its heap, every
//    buffer is a fresh mapping whatever we do: it is 2 MiB-aligned and advised
//    for transparent huge pages, one fault per 2 MiB instead of 512.  Rules of
//    10^8 nodes called again and again took 5.2 ns a node so, 7.2 without.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace kavrel {

template <class T>
struct RuleAllocator {
    using value_type = T;

    static constexpr std::size_t kHugePage = std::size_t{1} << 21;
    static constexpr std::size_t kHugeThreshold = std::size_t{32} << 20;

    RuleAllocator() = default;
    template <class U>
    constexpr RuleAllocator(const RuleAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > (std::numeric_limits<std::size_t>::max() - kHugePage) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        void* p;
        if (bytes < kHugeThreshold) {
            p = std::malloc(bytes);
        } else {
            const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            p = std::aligned_alloc(kHugePage, rounded);
            if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
        }
        if (p == nullptr && bytes > 0) throw std::bad_alloc();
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
