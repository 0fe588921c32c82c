// Allocator for the two result buffers of a whole rule.
//
// Elements are default-initialised, not zero-filled: the rule loop writes every
// element exactly once, from the thread that owns it, so the pages of a fresh
// buffer are first touched in the parallel loop, each thread faulting in its
// own part, and placed near that thread.  Sizing the vector before the loop
// still guarantees that no thread ever reallocates it.
//
// The two buffers of a rule share one block of memory, freed with the later of
// the two.  Where it comes from depends on its size, as measured on a virtual
// machine of 2 cores:
//  * Below 32 MiB, plain malloc.  glibc keeps a freed block of that size on its
//    heap when it is the only one at the top (two buffers there would be handed
//    back to the system), so a rule computed again and again, kept or dropped
//    at once (10^6 nodes: one block of 16 MB), reuses memory already touched,
//    without a page fault.  Fresh pages would cost about as much as the
//    computation itself: 3 ms for 16 MB in small pages, 1 ms in huge ones.
//  * From 32 MiB, the largest block glibc ever keeps on its heap, every block is
//    a fresh mapping whatever we do: it is 2 MiB-aligned and advised for
//    transparent huge pages, one fault per 2 MiB instead of 512.  Rules of 10^8
//    nodes called again and again took 5.2 ns a node so, 7.2 without.
// A vector that grows past its share, or a copy of one, gets memory of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace kavrel {
namespace detail {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;
inline constexpr std::size_t kHugeFrom = std::size_t{32} << 20;

// `bytes` of memory from malloc, or 2 MiB-aligned huge pages from kHugeFrom on;
// freed with std::free.  Throws std::bad_alloc.
inline void* allocate_rule_memory(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage) throw std::bad_alloc();
    void* p;
    if (bytes < kHugeFrom) {
        p = std::malloc(bytes);
    } else {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    }
    if (p == nullptr && bytes > 0) throw std::bad_alloc();
    return p;
}

// One block holding two equal shares, one for each buffer of a rule; each share
// is handed out once, and the block is freed when its holders (the creator and
// every share handed out) have all let go.
class SharedBlock {
public:
    static SharedBlock* make(std::size_t share_bytes) {
        if (share_bytes > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
        void* memory = allocate_rule_memory(share_bytes * kShares);
        try {
            return new SharedBlock(memory, share_bytes);
        } catch (...) {
            std::free(memory);
            throw;
        }
    }

    // Share `index` if it is still free and `bytes` long; null otherwise.
    void* take(int index, std::size_t bytes) {
        if (index < 0 || index >= kShares || bytes != share_bytes_) return nullptr;
        if (taken_[index].exchange(true)) return nullptr;
        holders_.fetch_add(1, std::memory_order_relaxed);
        return static_cast<char*>(memory_) + share_bytes_ * static_cast<std::size_t>(index);
    }

    void release() {
        if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::free(memory_);
            delete this;
        }
    }

private:
    static constexpr int kShares = 2;

    SharedBlock(void* memory, std::size_t share_bytes) : memory_(memory), share_bytes_(share_bytes) {}

    void* memory_;
    std::size_t share_bytes_;
    std::atomic<bool> taken_[kShares] = {};
    std::atomic<int> holders_{1};  // the creator's hold
};

}  // namespace detail

template <class T>
struct RuleAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    RuleAllocator() = default;
    // An allocator whose first allocation of `count` elements takes share
    // `index` of `block`.
    RuleAllocator(detail::SharedBlock* block, int index) noexcept : block(block), index(index) {}
    template <class U>
    constexpr RuleAllocator(const RuleAllocator<U>& other) noexcept
        : block(other.block), index(other.index), share(other.share) {}

    // A copy of a vector gets memory of its own.
    RuleAllocator select_on_container_copy_construction() const noexcept { return {}; }

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        if (block != nullptr && share == nullptr) {
            share = block->take(index, count * sizeof(T));
            if (share != nullptr) return static_cast<T*>(share);
        }
        return static_cast<T*>(detail::allocate_rule_memory(count * sizeof(T)));
    }

    void deallocate(T* p, std::size_t) noexcept {
        if (p != nullptr && p == share) {
            block->release();  // the block may be gone after this: forget it
            block = nullptr;
            share = nullptr;
        } else {
            std::free(p);
        }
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

    friend bool operator==(const RuleAllocator& a, const RuleAllocator& b) noexcept { return a.block == b.block; }
    friend bool operator!=(const RuleAllocator& a, const RuleAllocator& b) noexcept { return a.block != b.block; }

    detail::SharedBlock* block = nullptr;
    int index = 0;
    void* share = nullptr;  // the share taken from the block, while held
};

}  // namespace kavrel
