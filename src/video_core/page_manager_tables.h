// The page manager's two-level tables over the pages below 2^40: a first
// level of 65,536 leaf pointers, leaves of 4096 entries carved from a pool
// and never released before the table. Leaves are created under the table's
// mutex and published with release order, so lookups take no lock.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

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

struct PageLockLeaf {
    std::array<std::mutex, PageTableLeafEntries> locks;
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
