#include "video_core/page_state.h"

#include "common/assert.h"

namespace VideoCore {

namespace {

void Apply(std::atomic<u8>& count, PageOp op) {
    const u8 value = count.load(std::memory_order_relaxed);
    if (op == PageOp::Remove) {
        ASSERT_MSG(value > 0, "Not enough watchers");
        count.store(value - 1, std::memory_order_relaxed);
    } else if (op == PageOp::Add) {
        ASSERT_MSG(value < 255, "Too many watchers");
        count.store(value + 1, std::memory_order_relaxed);
    }
}

} // namespace

Core::MemoryPermission PageState::Update(PageOp write_op, bool apply_write, PageOp read_op,
                                         bool apply_read) {
    if (apply_read) {
        Apply(read_watchers, read_op);
    }
    if (apply_write) {
        Apply(write_watchers, write_op);
    }
    return Protection();
}

} // namespace VideoCore
