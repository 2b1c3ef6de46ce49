// CPU writes, the widening of write faults, the notes of GPU writes per
// 512 KiB window, and the GPU-written ranges with their lock.
#include <cstdio>
#include <vector>

#include "gpu/zarn/zarn_threads.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/vulkan/scheduler.h"

namespace VideoCore {

namespace {

// Bit of the runtime's mask of switched-off optimisations read here.
constexpr u32 WriteFaultExtension = 16;

std::array<std::atomic<u32>, 65536> pending_host_reads{};

// The writes of this thread's open recording scope, for the cache that
// opened it.
struct OpenWrites {
    BufferCache* cache = nullptr;
    u32 depth = 0;
    std::vector<std::pair<u64, u64>> ranges;
};
thread_local OpenWrites open_writes;

std::atomic<u32>& HostReadCounter(u64 address) {
    const u64 window = address >> 16;
    return pending_host_reads[(window * 0x9e3779b97f4a7c15ull) >> 48];
}

} // namespace

void BufferCache::InvalidateMemory(u64 address, u64 size, bool inline_call, bool fault) {
    if (size == 0) {
        return;
    }
    if (options.readbacks_mode == 0) {
        // GPU-written bytes are dropped: the next upload copies the guest's
        // bytes over them.
        memory_tracker->MarkRegionAsCpuModified(address, size);
        return;
    }
    if (memory_tracker->MarkCpuUnlessGpuModified(address, size)) {
        ReadMemory(address, size, true, inline_call, fault);
    }
}

void BufferCache::ExtendWriteFault(u64 address) {
    const u64 window = options.fault_window;
    if (window <= TrackedPageSize || ZarnRuntime::OptimizationDisabled(WriteFaultExtension)) {
        return;
    }
    memory_tracker->ExtendWriteFault(address & ~(window - 1), window);
}

void BufferCache::NoteGpuWrite(u64 address, u64 size) {
    const u64 tick = scheduler.CurrentTick();
    if (open_writes.cache == this && open_writes.depth != 0 && size != 0) {
        // Unknown until recorded: a readback meanwhile takes the safe road.
        notes.Stamp(address, size, ~u64{0});
        open_writes.ranges.emplace_back(address, size);
    } else {
        notes.Stamp(address, size, tick);
    }
    readbacks->Diag().NoteGpuWrite(address, size, tick);
}

BufferCache::RecordedWrites::RecordedWrites(BufferCache& cache) {
    // A scope of another cache open on this thread keeps the thread.
    active = open_writes.depth == 0 || open_writes.cache == &cache;
    if (!active) return;
    open_writes.cache = &cache;
    ++open_writes.depth;
}

BufferCache::RecordedWrites::~RecordedWrites() {
    if (!active || --open_writes.depth != 0) return;
    BufferCache& cache = *open_writes.cache;
    const u64 tick = cache.scheduler.CurrentTick();
    for (const auto& [address, size] : open_writes.ranges) {
        cache.notes.Stamp(address, size, tick);
    }
    open_writes.ranges.clear();
    open_writes.cache = nullptr;
}

void BufferCache::NoteArenaWrite(u64 address, u64 size) {
    if (options.sideq_arena_tick) {
        notes.Stamp(address, size, scheduler.CurrentTick());
    }
}

void BufferCache::NoteAcbWrite(u64 address, u64 size) {
    if (!options.readback_acb_sync) {
        return;
    }
    static std::atomic<u32> marked{0};
    for (u32 fresh = notes.NoteAcbWrite(address, size); fresh > 0; --fresh) {
        const u32 count = marked.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count < 5 || count % 16 == 0) {
            std::printf("fh3: async compute windows marked: %u\n", count);
        }
    }
}

std::unique_lock<std::recursive_mutex> BufferCache::RangesLock() const {
    // Binding threads, the readback road and the walker hooks all edit or
    // read the ranges: always locked.
    return std::unique_lock{ranges_mutex};
}

bool BufferCache::InGpuModifiedRanges(u64 address, u64 size) const {
    const auto lock = RangesLock();
    return gpu_modified_ranges.Intersects(address, address + size);
}

void BufferCache::NotePendingHostRead(u64 address, u64 size, s32 delta) {
    if (size == 0 || !PreciseHostReadWait()) {
        return;
    }
    const u64 last = (address + size - 1) >> 16;
    for (u64 w = address >> 16; w <= last; ++w) {
        std::atomic<u32>& counter = HostReadCounter(w << 16);
        if (delta > 0) {
            counter.fetch_add(1, std::memory_order_relaxed);
        } else {
            counter.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

bool BufferCache::HasPendingHostReads(u64 address, u64 size) {
    if (size == 0) {
        return false;
    }
    const u64 last = (address + size - 1) >> 16;
    for (u64 w = address >> 16; w <= last; ++w) {
        if (HostReadCounter(w << 16).load(std::memory_order_relaxed) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace VideoCore
