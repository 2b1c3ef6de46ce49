/*
 * Counts the write and read watchers of a page and derives its protection from them.
 * PageState::Update hands each requested side to Apply, which moves the 8-bit count up to 255 and
 * keeps further watchers in WatcherOverflow. The counts change by separate load and store, so the
 * caller must hold the page's lock; the overflow map has its own mutex.
 */
#include "video_core/page_state.h"

#include "common/assert.h"

namespace VideoCore {

namespace {

constexpr u8 MaxCount = 255;

u64 OverflowKey(u64 page, bool read) {
    // Page 5 gives key 11 for reads and 10 for writes.
    return page << 1 | static_cast<u64>(read);
}

void Apply(std::atomic<u8>& count, PageOp op, u64 page, bool read, WatcherOverflow& overflow) {
    const u8 value = count.load(std::memory_order_relaxed);
    // With 257 watchers the count is 255 and two are in overflow: two removals empty the overflow,
    // the third lowers the count to 254.
    if (op == PageOp::Remove) {
        // The watchers past the count go first, so that the count stays
        // saturated while any are left.
        if (value == MaxCount && overflow.Take(page, read)) {
            return;
        }
        ASSERT_MSG(value > 0, "Not enough watchers");
        count.store(value - 1, std::memory_order_relaxed);
    } else if (op == PageOp::Add) {
        if (value == MaxCount) {
            overflow.Add(page, read);
            return;
        }
        count.store(value + 1, std::memory_order_relaxed);
    }
}

} // namespace

void WatcherOverflow::Add(u64 page, bool read) {
    std::scoped_lock lock{mutex};
    ++counts[OverflowKey(page, read)];
}

bool WatcherOverflow::Take(u64 page, bool read) {
    std::scoped_lock lock{mutex};
    const auto it = counts.find(OverflowKey(page, read));
    if (it == counts.end()) {
        return false;
    }
    if (--it->second == 0) {
        counts.erase(it);
    }
    return true;
}

u32 WatcherOverflow::Count(u64 page, bool read) const {
    std::scoped_lock lock{mutex};
    const auto it = counts.find(OverflowKey(page, read));
    return it != counts.end() ? it->second : 0;
}

Core::MemoryPermission PageState::Update(PageOp write_op, bool apply_write, PageOp read_op,
                                         bool apply_read, u64 page, WatcherOverflow& overflow) {
    if (apply_read) {
        Apply(read_watchers, read_op, page, true, overflow);
    }
    if (apply_write) {
        Apply(write_watchers, write_op, page, false, overflow);
    }
    return Protection();
}

} // namespace VideoCore
