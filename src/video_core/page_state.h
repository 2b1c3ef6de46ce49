// Per-page watcher counts of the page manager: write watchers make a page
// read-only, read watchers make it inaccessible.
#pragma once

#include <atomic>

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

// Changed under the page's mutex; the fault path reads it without one.
struct PageState {
    std::atomic<u8> write_watchers{0};
    std::atomic<u8> read_watchers{0};

    Core::MemoryPermission Protection() const {
        return ImpliedProtection(write_watchers.load(std::memory_order_relaxed),
                                 read_watchers.load(std::memory_order_relaxed));
    }

    // Applies the read operation, then the write operation; a count taken
    // below 0 or above 255 ends the process. Returns the implied protection.
    Core::MemoryPermission Update(PageOp write_op, bool apply_write, PageOp read_op,
                                  bool apply_read);
};
static_assert(sizeof(PageState) == 2);

} // namespace VideoCore
