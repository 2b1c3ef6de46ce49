// The constant ring's allocation and reuse.
#include <algorithm>

#include "common/assert.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

ConstantRing::ConstantRing(const Instance& instance, Scheduler& scheduler_)
    : scheduler{&scheduler_}, buffer{instance, 0, Size, VideoCore::MemoryType::Stream,
                                     "zarn constant ring"} {
    ASSERT_MSG(!buffer.Mapped().empty(), "The constant ring has no host mapping");
    base = buffer.Mapped().data();
}

// Everything below the returned position may be overwritten. A pin is dropped once the free limit
// has passed the head noted with it; one whose head equals the limit stays. With a pin {position
// 100, head 500}, a free limit of 400 gives 100, and one of 600 drops the pin and gives 600.
u64 ConstantRing::Limit() {
    while (!pins.empty() && pins.front().head < free_limit) {
        pins.pop_front();
    }
    return pins.empty() ? free_limit : std::min(pins.front().position, free_limit);
}

std::pair<u64, bool> ConstantRing::Allocate(u64 length, u64 alignment) {
    if (length > Size) return {0, false};
    u64 start = (head + alignment - 1) & ~(alignment - 1);
    // An allocation is contiguous in the buffer: one that would cross the end moves to the next
    // lap. A length of 0x20 at head 0x1FFFFF0 starts at 0x2000000, offset 0, and the 16 bytes
    // before it are skipped.
    if ((start % Size) + length > Size) {
        start = (start / Size + 1) * Size;
    }
    const u64 end = start + length;
    if (end > Size) {
        // Writing up to `end` overwrites what was stored one lap earlier, the positions below end
        // - Size: an end of 0x2000100 needs the first 0x100 positions free.
        const u64 need = end - Size;
        if (need > Limit()) {
            // The GPU may still read what we would overwrite: take what it
            // has finished since we last looked.
            Semaphore& semaphore = scheduler->GetSemaphore();
            semaphore.Refresh();
            const u64 gpu_tick = semaphore.KnownTick();
            u64 read = retire_read.load(std::memory_order_relaxed);
            const u64 written = retire_written.load(std::memory_order_acquire);
            // Entries are taken in queue order up to the first whose tick the GPU has not reached.
            // The release store after the loop gives the slots back to Retire only once they have
            // been read.
            while (read != written && retire[read % RetireEntries].tick <= gpu_tick) {
                free_limit = retire[read % RetireEntries].position;
                ++read;
            }
            retire_read.store(read, std::memory_order_release);
            if (need > Limit()) return {0, false};
        }
    }
    head = end;
    last_start = start;
    return {start % Size, true};
}

// A newer pin at a lower or equal position covers the ones behind it, so they go: with pins at 100
// and 300, Pin(200) leaves 100 and 200. Positions thus rise from front to back, which is why Limit
// needs only the front pin.
void ConstantRing::Pin(u64 position) {
    while (!pins.empty() && pins.back().position >= position) {
        pins.pop_back();
    }
    pins.push_back({position, head});
}

// The counters only grow, so their difference is the number of entries in use. The entry is
// written before the release store that shows it to Allocate. A full queue refuses the entry.
bool ConstantRing::Retire(RetireEntry entry) {
    const u64 written = retire_written.load(std::memory_order_relaxed);
    if (written - retire_read.load(std::memory_order_acquire) >= RetireEntries) return false;
    retire[written % RetireEntries] = entry;
    retire_written.store(written + 1, std::memory_order_release);
    return true;
}

// Queues a head with the tick it was first seen in, once a later tick shows up. Heads 10 and 20 in
// tick 5, then 30 in tick 6, queue only (20, 5), which covers 10 too. If the queue is full,
// last_retired_head stays as it was, so a repeated head is tried again and a passed one is covered
// by a later entry.
void ConstantRing::NoteRetire(u64 packet_head, u64 tick) {
    if (packet_head != last_packet_head) {
        // The previous head is complete once the tick it was seen in is.
        if (tick != last_packet_tick && last_packet_head != last_retired_head &&
            Retire({last_packet_head, last_packet_tick})) {
            last_retired_head = last_packet_head;
        }
        last_packet_head = packet_head;
        last_packet_tick = tick;
        return;
    }
    if (tick != last_packet_tick && packet_head != last_retired_head &&
        Retire({packet_head, last_packet_tick})) {
        last_retired_head = packet_head;
    }
}

} // namespace Vulkan
