// A CPU-modified and a GPU-modified bit for every 4 KiB page of the guest
// space the buffer cache has touched, kept per 16 MiB region. Regions exist
// from the first upload over them; operations other than the upload skip the
// rest (untouched memory counts as CPU-modified and unwatched).
//
// Addresses are absolute; a range is split at region boundaries and clipped
// to the space below 2^40. Regions are created under a mutex and published
// with release order, so queries from any thread take no lock.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/region_manager.h"

namespace VideoCore {

class PageManager;

class MemoryTracker {
  public:
    MemoryTracker(const PageManager* page_manager, u32 readbacks_mode);
    ~MemoryTracker();

    MemoryTracker(const MemoryTracker&) = delete;
    MemoryTracker& operator=(const MemoryTracker&) = delete;

    u32 ReadbacksMode() const { return readbacks_mode; }

    bool IsRegionCpuModified(u64 address, u64 size) const;
    bool IsRegionGpuModified(u64 address, u64 size) const;

    // CPU bits set, GPU bits left, on the regions that exist.
    void MarkRegionAsCpuModified(u64 address, u64 size);
    // GPU bits cleared and, with mark_cpu, CPU bits set.
    void UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu);
    // The upload walk, creating missing regions: fn(address, size) for each
    // run of CPU-modified pages (runs end at region boundaries).
    template <typename Fn> void ForEachUploadRange(u64 address, u64 size, bool is_written, Fn&& fn);
    template <typename Fn> void ForEachDownloadRange(u64 address, u64 size, Fn&& fn);
    // Whether the upload walk over the range would do anything: a region not
    // yet created, or a region piece whose bits the walk would change. The
    // walk's own early exit, for the whole range at once and lock-free.
    bool NeedsUpload(u64 address, u64 size, bool is_written) const;
    void ExtendWriteFault(u64 address, u64 size);
    // Requests the lines a download walk from the address starts on.
    void PrefetchDownload(u64 address) const {
        if (address < GuestAddressEnd) {
            if (const RegionManager* manager = GetRegion(address >> RegionShift)) {
                manager->PrefetchDownload(address & (RegionSize - 1));
            }
        }
    }
    // Invalidation with readbacks: each existing region without GPU-modified
    // pages in the range becomes CPU-modified; true when some region had
    // them (those are left to the readback).
    bool MarkCpuUnlessGpuModified(u64 address, u64 size);

    RegionManager* GetRegion(u64 index) const {
        return index < NumRegions ? top[index].load(std::memory_order_acquire) : nullptr;
    }
    RegionManager* CreateRegion(u64 index);

    // fn(manager, offset, size) for each region piece of the range.
    template <typename Fn> void ForEachRegion(u64 address, u64 size, bool create, Fn&& fn);
    template <typename Fn> void ForEachExistingRegion(u64 address, u64 size, Fn&& fn) const;

  private:
    static constexpr u64 BlockRegions = 32;
    using RegionBlock = std::array<RegionManager, BlockRegions>;

    const PageManager* page_manager;
    const u32 readbacks_mode;
    std::mutex create_mutex;
    std::deque<std::unique_ptr<RegionBlock>> blocks;
    std::vector<RegionManager*> free_list;
    std::unique_ptr<std::atomic<RegionManager*>[]> top;
};

template <typename Fn>
void MemoryTracker::ForEachRegion(u64 address, u64 size, bool create, Fn&& fn) {
    if (size == 0 || address >= GuestAddressEnd) {
        return;
    }
    const u64 end = address + std::min(size, GuestAddressEnd - address);
    for (u64 at = address; at < end;) {
        const u64 index = at >> RegionShift;
        const u64 region_end = std::min(end, (index + 1) << RegionShift);
        RegionManager* manager = create ? CreateRegion(index) : GetRegion(index);
        if (manager) {
            fn(*manager, at - (index << RegionShift), region_end - at);
        }
        at = region_end;
    }
}

template <typename Fn>
void MemoryTracker::ForEachExistingRegion(u64 address, u64 size, Fn&& fn) const {
    if (size == 0 || address >= GuestAddressEnd) {
        return;
    }
    const u64 end = address + std::min(size, GuestAddressEnd - address);
    for (u64 at = address; at < end;) {
        const u64 index = at >> RegionShift;
        const u64 region_end = std::min(end, (index + 1) << RegionShift);
        if (RegionManager* manager = GetRegion(index)) {
            fn(*manager, at - (index << RegionShift), region_end - at);
        }
        at = region_end;
    }
}

inline bool MemoryTracker::NeedsUpload(u64 address, u64 size, bool is_written) const {
    if (size == 0 || address >= GuestAddressEnd) {
        return false;
    }
    const u64 end = address + std::min(size, GuestAddressEnd - address);
    for (u64 at = address; at < end;) {
        const u64 index = at >> RegionShift;
        const u64 region_end = std::min(end, (index + 1) << RegionShift);
        const RegionManager* manager = GetRegion(index);
        if (!manager ||
            manager->NeedsUpload(at - (index << RegionShift), region_end - at, is_written)) {
            return true;
        }
        at = region_end;
    }
    return false;
}

template <typename Fn>
void MemoryTracker::ForEachUploadRange(u64 address, u64 size, bool is_written, Fn&& fn) {
    ForEachRegion(address, size, true, [&](RegionManager& manager, u64 offset, u64 piece) {
        manager.ForEachUploadRange(offset, piece, is_written, fn);
    });
}

template <typename Fn> void MemoryTracker::ForEachDownloadRange(u64 address, u64 size, Fn&& fn) {
    ForEachRegion(address, size, false, [&](RegionManager& manager, u64 offset, u64 piece) {
        manager.ForEachDownloadRange(offset, piece, fn);
    });
}

} // namespace VideoCore
