// Allocator for the two result buffers of a whole rule.
//
// Two things make fresh rule buffers cheaper than plain vectors:
//  * Buffers of 4 MiB and more are 2 MiB-aligned and advised for transparent
//    huge pages, so first-touching them costs one fault per 2 MiB, not per 4 KiB.
//  * Elements are default-initialised, not zero-filled: the rule loop writes every
//    element exactly once, from the thread that owns it, which also places the
//    memory near that thread.  Sizing the vector before the loop still
//    guarantees that no thread ever reallocates it.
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
    static constexpr std::size_t kHugeThreshold = 2 * kHugePage;

    RuleAllocator() = default;
    template <class U>
    constexpr RuleAllocator(const RuleAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHugePage)
            throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugeThreshold) return static_cast<T*>(::operator new(bytes));
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (p == nullptr) throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t count) noexcept {
        if (count * sizeof(T) < kHugeThreshold)
            ::operator delete(p);
        else
            std::free(p);
    }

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
