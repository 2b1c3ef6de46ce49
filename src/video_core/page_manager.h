// Turns the caches' interest in guest pages into host page protection, and the
// resulting access faults back into cache work.
//
// Every 4 KiB page below 2^40 has a write-watcher and a read-watcher count;
// the protection they imply (read watchers: none; write watchers: read only;
// else read and write) is applied whenever it changes, in runs of equal
// protection. Only pages the draw path reported as GPU-mapped (OnGpuMap), or
// that were watched explicitly, have counts; the rest are skipped.
//
// The constructor registers the process's guest fault handler (priority 0 of
// Core::SignalDispatch) and installs the resource-table walker hooks; one page
// manager lives at a time. A write fault invalidates the written bytes through
// the rasterizer; a read fault is offered to walker-load emulation on
// GPU-side threads, then made current through the rasterizer.
#pragma once

#include <atomic>
#include <memory>

#include "common/types.h"
#include "video_core/buffer_cache/region_bits.h"
#include "video_core/page_manager_walker.h"
#include "video_core/page_state.h"

namespace ZarnStats {
inline std::atomic<u64> tracker_faults{0};
inline std::atomic<u64> read_faults{0};
inline std::atomic<u64> gpu_signal_faults{0};
inline std::atomic<u64> t_read_faults{0};
inline std::atomic<u64> t_write_faults{0};
inline std::atomic<u64> fh3_last_gpu_fault{0};
// Host protection changes the host refused (past vm.max_map_count, say).
inline std::atomic<u64> page_protect_failures{0};
inline std::atomic<u64> fh3_srt_ptr_sync{0};
inline std::atomic<u64> fh3_srt_leaf_sync{0};
inline std::atomic<u64> fh3_srt_sync_walks{0};
inline std::atomic<u64> fh3_srt_leaf_zeroed{0};
inline std::atomic<u64> fh3_leaf_by_window{0};
inline std::atomic<u64> fh3_leaf_new_addr{0};
inline std::atomic<u64> fh3_srt_leaf_sharp{0};
inline std::atomic<u64> fh3_srt_sync{0};
inline std::atomic<u64> fh3_srt_stale{0};
inline std::atomic<u64> fh3_srt_emulated{0};
} // namespace ZarnStats

namespace VideoCore {

class BufferCache;
class RasterizerInterface;

struct PageManagerOptions {
    // ZARN_SRT_BACKING not beginning with '0': the walker hooks and the
    // walker-load emulation are on.
    bool srt_backing = true;
    // ZARN_SRT_MODE (any base): bit 0 pointer readbacks, bit 1 table views,
    // bit 2 the fix-up, bit 3 every thread counts as GPU-side.
    u32 srt_mode = 7;
    // ZARN_FAULT_TRACE beginning with '1'.
    bool fault_trace = false;
    // ZARN_SRT_TRACE set.
    bool srt_trace = false;
    // ZARN_SRT_STALE beginning with '1'.
    bool srt_stale = false;
    // ZARN_LEAF_COPY beginning with '1'.
    bool leaf_copy = false;
    // ZARN_PREP_TRUST_A1 beginning with '1'.
    bool prep_trust_a1 = false;
    // ZARN_FRAME_STATS: fault handling is timed.
    bool frame_stats = false;

    bool operator==(const PageManagerOptions&) const = default;
};

PageManagerOptions ReadPageManagerOptions();

class PageManager {
  public:
    class Impl;

    PageManager(RasterizerInterface* rasterizer, const PageManagerOptions& options = {},
                const SrtWalkerPort& walker = {});
    ~PageManager();

    PageManager(const PageManager&) = delete;
    PageManager& operator=(const PageManager&) = delete;

    // Creates the counts of the range's pages; unmapping keeps them.
    void OnGpuMap(u64 address, u64 size);
    void OnGpuUnmap(u64 address, u64 size);

    // Applies the operations to every page of the range; watching memory that
    // is not GPU-mapped logs a warning and counts anyway.
    void UpdatePageWatchers(u64 address, u64 size, PageOp write_op, PageOp read_op) const;
    // Applies write_op to the region's pages set in write_pages and read_op to
    // those in read_pages, between the bounds; pages without counts are
    // skipped.
    void UpdatePageWatchersForRegion(u64 region_base, const Bounds& bounds,
                                     const PageBits& write_pages, const PageBits& read_pages,
                                     PageOp write_op, PageOp read_op) const;

    // The page's counts, zero for a page without them.
    u32 WriteWatchers(u64 address) const;
    u32 ReadWatchers(u64 address) const;

    RasterizerInterface* Rasterizer() const;
    // The buffer cache whose GPU-written ranges the walker hooks consult.
    void SetBufferCache(BufferCache* cache);

    // Registered with Core::SignalDispatch; true when the fault was handled
    // and the instruction may be retried.
    static bool GuestFaultSignalHandler(void* context, u64 fault_address);

  private:
    std::unique_ptr<Impl> impl;
};

} // namespace VideoCore
