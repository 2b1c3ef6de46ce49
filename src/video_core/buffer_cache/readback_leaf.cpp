// Leaf downloads: copies of at most 16 bytes recorded with a submission that
// land once the GPU has finished it.
#include <algorithm>

#include "gpu/zarn/zarn_write_log.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/readback.h"
#include "video_core/vulkan/scheduler.h"

namespace VideoCore {

// Reserves a staging slot under leaf_mutex, then records the copy with the mutex released. The
// caller gets no result: a size of 0 or above the slot size, a repeat and a full pool each end the
// call with no copy recorded.
void Readbacks::QueueLeafDownload(const Buffer& buffer, u64 offset, u64 address, u32 size) {
    if (size > LeafSlotSize || size == 0) {
        return;
    }
    u32 slot;
    {
        std::scoped_lock lock{leaf_mutex};
        for (const LeafDownload& leaf : leaves) {
            // A waiting leaf for the same address stands for the new request too. A dirty one does
            // not, since its bytes are thrown away on completion.
            if (leaf.address == address && !leaf.dirty) {
                return;
            }
        }
        if (!leaf_staging.buffer) {
            leaf_staging = cache.staging.Request(u64{LeafSlots} * LeafSlotSize,
                                                 MemoryType::HostCached, 0, true);
            // Pushed from the highest index down, so that pop_back hands out slot 0 first.
            for (s64 s = LeafSlots - 1; s >= 0; --s) {
                free_leaf_slots.push_back(static_cast<u32>(s));
            }
        }
        if (free_leaf_slots.empty()) {
            ++ZarnStats::fh3_leaf_dl_full;
            return;
        }
        slot = free_leaf_slots.back();
        free_leaf_slots.pop_back();
        // CompleteLeafDownloads keeps the entry, and with it the slot, until the semaphore has
        // reached this tick.
        leaves.push_back({address, size, slot, cache.scheduler.CurrentTick(), false});
        leaf_count.fetch_add(1, std::memory_order_acq_rel);
    }
    u8* memory = leaf_staging.mapped_data + u64{slot} * LeafSlotSize;
    ZarnWriteLog::ClobberSnap(memory, address, size);
    const vk::BufferCopy copy{offset, leaf_staging.offset + u64{slot} * LeafSlotSize, size};
    RecordCopy(&buffer, leaf_staging.buffer->Handle(), {&copy, 1});
    ++ZarnStats::fh3_leaf_dl_queued;
}

void Readbacks::CompleteLeafDownloads() {
    // leaf_count follows the length of the list, so a call with nothing queued ends without taking
    // a lock.
    if (leaf_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    Vulkan::Semaphore& semaphore = cache.scheduler.GetSemaphore();
    semaphore.Refresh();
    const u64 gpu = semaphore.KnownTick();
    std::scoped_lock lock{leaf_mutex};
    const auto ranges_lock = cache.RangesLock();
    RangeSet& ranges = cache.gpu_modified_ranges;
    std::vector<LeafDownload> done;
    std::erase_if(leaves, [&](const LeafDownload& leaf) {
        if (leaf.tick > gpu) {
            return false;
        }
        done.push_back(leaf);
        return true;
    });
    for (const LeafDownload& leaf : done) {
        // The slot is listed as free before its bytes are read; that works because leaf_mutex is
        // held to the end, so QueueLeafDownload cannot hand it out meanwhile.
        free_leaf_slots.push_back(leaf.slot);
        leaf_count.fetch_sub(1, std::memory_order_acq_rel);
        const u8* memory = leaf_staging.mapped_data + u64{leaf.slot} * LeafSlotSize;
        if (leaf.dirty) {
            ++ZarnStats::fh3_leaf_dl_dirty;
            ZarnWriteLog::ClobberDrop(memory);
            continue;
        }
        // The staging pool's memory is host-coherent: nothing to invalidate.
        ZarnWriteLog::ClobberCheck(memory, leaf.address, memory, leaf.size, "leaf");
        // Only bytes the GPU still owns land: a CPU write since the copy was
        // queued took the others out of the ranges, and keeps its bytes.
        bool landed = true;
        // For a leaf at 0x1008 of 16 bytes whose first 8 were since written by the CPU, only
        // 0x1010 to 0x1018 is visited, with source at memory + 8.
        ranges.ForEachIn(leaf.address, leaf.address + leaf.size, [&](u64 lo, u64 hi) {
            const u8* source = memory + (lo - leaf.address);
            ZarnWriteLog::NoteDownload(lo, source, hi - lo);
            // LandBytes stands before the && so that a failed piece does not keep later ones from
            // being tried.
            landed = LandBytes(lo, source, hi - lo) && landed;
        });
        if (!landed) {
            continue;
        }
        // Reached only when no piece failed; otherwise the ranges stay GPU-owned.
        ranges.Subtract(leaf.address, leaf.address + leaf.size);
        const u64 page = leaf.address & ~u64{0xFFF};
        // The tracker's bit covers 4 KiB, so it has to stay while another GPU-written range is
        // left in the page.
        if (!ranges.Intersects(page, page + 0x1000)) {
            cache.memory_tracker->UnmarkRegionAsGpuModified(page, 0x1000, false);
        }
        ++ZarnStats::fh3_leaf_dl_landed;
    }
}

} // namespace VideoCore
