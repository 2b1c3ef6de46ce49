// The page manager's two-level tables over the pages below 2^40: a first
// level of 65,536 leaf pointers, leaves of 4096 entries carved from a pool
// and never released before the table. Leaves are created under the table's
// mutex and published with release order, so lookups take no lock.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "common/futex.h"
#include "common/object_pool.h"
#include "common/types.h"
#include "video_core/page_state.h"

namespace VideoCore {

constexpr u64 PageTableLeafBits = 12;
constexpr u64 PageTableLeafEntries = u64{1} << PageTableLeafBits;
constexpr u64 PageTableLeaves = u64{1} << 16;
constexpr u64 TrackedPages = PageTableLeafEntries * PageTableLeaves;

struct PageStateLeaf {
    std::array<PageState, PageTableLeafEntries> pages{};
};

// The mutexes of a leaf's pages, sixteen to a 32-bit word: bit i holds page
// i of the word's group, bit 16 says a thread sleeps on the word. An update
// of a large range takes thousands of page locks in a row, and one atomic
// operation per group instead of per page is most of what the walk costs
// besides the protection calls.
class PageLockLeaf {
  public:
    static constexpr u64 GroupPages = 16;

    // Locks pages [first, end) of the leaf, which lie in one group, once none
    // of them is held.
    void Lock(u64 first, u64 end) noexcept {
        std::atomic<u32>& word = words[first / GroupPages];
        const u32 mask = Mask(first, end);
        u32 seen = word.load(std::memory_order_relaxed);
        while (true) {
            if ((seen & mask) == 0) {
                if (word.compare_exchange_weak(seen, seen | mask, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
                    return;
                }
                continue;
            }
            if ((seen & Sleepers) == 0 &&
                !word.compare_exchange_weak(seen, seen | Sleepers, std::memory_order_relaxed)) {
                continue;
            }
            Common::FutexWait(word, seen | Sleepers);
            seen = word.load(std::memory_order_relaxed);
        }
    }

    void Unlock(u64 first, u64 end) noexcept {
        std::atomic<u32>& word = words[first / GroupPages];
        if ((word.fetch_and(~Mask(first, end), std::memory_order_release) & Sleepers) != 0) {
            // Every sleeper checks again; those still blocked set the bit anew.
            word.fetch_and(~Sleepers, std::memory_order_relaxed);
            Common::FutexWakeAll(word);
        }
    }

  private:
    static constexpr u32 Sleepers = 1u << GroupPages;

    static u32 Mask(u64 first, u64 end) {
        const u64 lo = first % GroupPages;
        const u64 count = end - first;
        return static_cast<u32>(((u64{1} << count) - 1) << lo);
    }

    std::array<std::atomic<u32>, PageTableLeafEntries / PageLockLeaf::GroupPages> words{};
};

template <typename Leaf> class PageLeafTable {
  public:
    PageLeafTable() : first{new std::atomic<Leaf*>[PageTableLeaves]()} {}

    PageLeafTable(const PageLeafTable&) = delete;
    PageLeafTable& operator=(const PageLeafTable&) = delete;

    // The leaf holding the page, null when it was never created.
    Leaf* Find(u64 page) const {
        if (page >= TrackedPages) {
            return nullptr;
        }
        return first[page >> PageTableLeafBits].load(std::memory_order_acquire);
    }

    Leaf* Create(u64 page) {
        std::atomic<Leaf*>& slot = first[page >> PageTableLeafBits];
        if (Leaf* leaf = slot.load(std::memory_order_acquire)) {
            return leaf;
        }
        std::scoped_lock lock{mutex};
        Leaf* leaf = slot.load(std::memory_order_relaxed);
        if (!leaf) {
            leaf = pool.Create();
            slot.store(leaf, std::memory_order_release);
        }
        return leaf;
    }

  private:
    std::unique_ptr<std::atomic<Leaf*>[]> first;
    std::mutex mutex;
    Common::ObjectPool<Leaf> pool{64};
};

} // namespace VideoCore
