// Per-page watcher counts of the page manager: write watchers make a page
// read-only, read watchers make it inaccessible.
#pragma once

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "common/types.h"
#include "core/address_space.h"

namespace VideoCore {

// +1 adds a watcher, -1 removes one, 0 leaves the count.
enum class PageOp : s8 { Remove = -1, None = 0, Add = 1 };

// The protection a page's counts imply.
constexpr Core::MemoryPermission ImpliedProtection(u8 write_watchers, u8 read_watchers) {
    if (read_watchers > 0) {
        return Core::MemoryPermission::None;
    }
    return write_watchers > 0 ? Core::MemoryPermission::Read : Core::MemoryPermission::ReadWrite;
}

// The watchers of pages past the 255 a page's own count holds (a guest may
// place that many small surfaces in one page). A page's count stays at 255
// while it has watchers here, so the protection it implies, which the fault
// path reads without a lock, needs nothing from this table.
class WatcherOverflow {
  public:
    void Add(u64 page, bool read);
    // Takes one of the page's watchers from here; false when it has none.
    bool Take(u64 page, bool read);
    u32 Count(u64 page, bool read) const;

  private:
    mutable std::mutex mutex;
    // Keyed by page << 1 | read.
    std::unordered_map<u64, u32> counts;
};

// Changed under the page's mutex; the fault path reads it without one.
struct PageState {
    std::atomic<u8> write_watchers{0};
    std::atomic<u8> read_watchers{0};

    Core::MemoryPermission Protection() const {
        return ImpliedProtection(write_watchers.load(std::memory_order_relaxed),
                                 read_watchers.load(std::memory_order_relaxed));
    }

    // Applies the read operation, then the write operation, to this page
    // (number `page`), keeping watchers past 255 in `overflow`; removing a
    // watcher the page does not have ends the process. Returns the implied
    // protection.
    Core::MemoryPermission Update(PageOp write_op, bool apply_write, PageOp read_op,
                                  bool apply_read, u64 page, WatcherOverflow& overflow);
};
static_assert(sizeof(PageState) == 2);

} // namespace VideoCore
