// Readbacks: GPU-written bytes of guest memory copied back before the CPU
// reads or overwrites them. A request widens to its 512 KiB window and runs
// as a command on the command processor (inline on GPU-side threads); in
// readbacks mode 2 it may instead only submit the copy and leave the wait to
// the faulting thread, or, for windows whose last write is done, run wholly
// on the faulting thread through the side queue. Small leaf copies land once
// their submission completes.
//
// Lock order: leaf mutex, ranges lock, pending mutex, then the fast-slot or
// side mutex; region mutexes are taken inside the ranges lock.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/small_vector.h"
#include "common/types.h"
#include "video_core/buffer_cache/readback_diag.h"
#include "video_core/buffer_cache/readback_ranges.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/staging_buffer_pool.h"

namespace VideoCore {

class Buffer;
class BufferCache;

struct ReadbackOptions {
    bool async = false;       // ZARN_READBACK_ASYNC (mode 2)
    bool done_fast = false;   // ZARN_READBACK_DONE_FAST (with async)
    bool all = false;         // ZARN_READBACK_ALL (mode 2)
    bool hot = false;         // ZARN_READBACK_HOT (mode 2)
    bool async_drain = false; // ZARN_READBACK_ASYNC_DRAIN
    u32 host_copies = 0;      // ZARN_SIDEQ_HOST_COPIES
    bool dirty_retry = false; // ZARN_READBACK_DIRTY_RETRY
    bool fast = false;        // ZARN_READBACK_FAST (mode 2)
    bool fast_wait = false;   // ZARN_READBACK_FAST_WAIT
    bool fast_sideq = false;  // ZARN_READBACK_FAST_SIDEQ
    u64 margin = 1;           // ZARN_SIDEQ_MARGIN; below 2 gives 1
    bool arena_log = false;   // ZARN_SIDEQ_ARENA_LOG
    bool wait_gfx = false;    // ZARN_SIDEQ_WAIT_GFX
    bool log_windows = false; // ZARN_SIDEQ_LOG_WINDOWS
    bool verify = false;      // ZARN_SIDEQ_VERIFY
    s64 sleep_us = 0;         // ZARN_SIDEQ_SLEEP_US
    // Landings spare label bytes the command processor wrote meanwhile; on
    // unless ZARN_READBACK_LABEL_GUARD begins with '0', 'f' or 'n'.
    bool label_guard = true;
    std::vector<AddressRange> sync_ranges; // ZARN_READBACK_SYNC_RANGE
    bool sync_adaptive = false;            // ZARN_READBACK_SYNC_ADAPTIVE
    double adaptive_ms = 17.5;             // ZARN_READBACK_SYNC_ADAPTIVE_MS
    std::vector<AddressRange> wait_ranges; // ZARN_SIDEQ_WAIT_RANGE
    ReadbackDiagOptions diag;

    bool operator==(const ReadbackOptions&) const = default;
};

// The switches from the environment for a readbacks mode; switches of
// mode 2 stay off in the others.
ReadbackOptions ReadReadbackOptions(u32 readbacks_mode);

struct DownloadWindow {
    const Buffer* arena = nullptr;
    u64 address = 0;
    u64 size = 0;
};

struct SideCopies {
    const Buffer* source = nullptr;
    std::span<const vk::BufferCopy> copies;
};

struct alignas(64) AsyncReadback {
    struct Copy {
        u64 address;
        u64 offset; // into the staging, or into `source`
        u64 size;
        // A host-visible arena read in place once `tick` completes; null:
        // the staging.
        const Buffer* source = nullptr;
    };
    // What a command fills comes first, within two cache lines, and is
    // cleared by whoever takes a recycled readback; the rest is cleared by
    // the thread that lets it go.
    u64 tick = 0;
    std::vector<Copy> copies;
    s32 side_slot = -1;
    s32 fast_slot = -1;
    Common::SmallVector<DownloadWindow, 17> windows;
    Vulkan::StagingBufferRef staging;
    bool dirty = false;
    std::vector<std::pair<u64, u64>> labels;
    std::atomic<bool> done{false};
    Vulkan::StagingBufferRef verify_staging;
    u64 gfx_tick = 0;
    bool verify = false;
    bool wait_gfx = false;
};

struct LeafDownload {
    u64 address;
    u32 size;
    u32 slot;
    u64 tick;
    bool dirty;
};

// A second queue for copies that need not wait behind the render work.
class SideQueue {
  public:
    virtual ~SideQueue() = default;
    virtual u32 FamilyIndex() const = 0;
    // cmdbuf alone, signalling fence, waiting at all commands until the
    // timeline semaphore reaches value.
    virtual vk::Result Submit(vk::CommandBuffer cmdbuf, vk::Fence fence, vk::Semaphore timeline,
                              u64 value) = 0;
    virtual void WaitIdle() = 0;
};

class alignas(64) Readbacks {
  public:
    static constexpr u64 WindowSize = 0x80000;
    static constexpr u32 SideSlots = 32;
    static constexpr u32 FastSlots = 16;
    static constexpr u32 LeafSlots = 4096;
    static constexpr u32 LeafSlotSize = 16;

    Readbacks(BufferCache& cache, const ReadbackOptions& options);
    ~Readbacks();
    Readbacks(const Readbacks&) = delete;
    Readbacks& operator=(const Readbacks&) = delete;

    const ReadbackOptions& Options() const { return options; }
    // Replaces the instance's side queue (null: none).
    void SetSideQueue(std::unique_ptr<SideQueue> queue);

    void ReadMemory(u64 address, u64 size, bool write, bool inline_call, bool fault);

    // ---- GPU writes meeting pending work ----
    // A range was bound for GPU writing: pending readbacks and leaves over it
    // are superseded.
    void NoteBoundWrite(u64 address, u64 size);
    void NoteAsyncWrite(u64 address, u64 size);
    // A label the command processor wrote.
    void NoteLabelWrite(u64 address, u64 size);

    // ---- queries ----
    bool IsGpuWritten(u64 address, u64 size) const;
    const char* DescribeGpuWritten(u64 address, u64 size) const;
    std::string DescribeGpuRanges(u64 address, u64 size) const;
    u32 PendingCount() const { return pending_count.load(std::memory_order_acquire); }

    // ---- asynchronous readbacks ----
    std::shared_ptr<AsyncReadback> DownloadWindowsAsync(std::span<const DownloadWindow> windows);
    void CompleteAsyncReadback(const std::shared_ptr<AsyncReadback>& readback, u64 address,
                               u64 size, bool write);
    // Waits until no pending readback meets [lo, hi); hi 0: none pending.
    void WaitAsyncReadbacks(u64 lo, u64 hi);
    // Releases the staging of completed readbacks only.
    void ReleaseCompleted();
    bool FastDoneReadback(u64 address, u64 size, bool write);

    // ---- synchronous downloads ----
    void DownloadMemory(const Buffer* arena, u64 address, u64 size);
    void DownloadWindows(std::span<const DownloadWindow> windows);
    void DownloadAllGpuModified();

    // ---- leaf downloads ----
    void QueueLeafDownload(const Buffer& buffer, u64 offset, u64 address, u32 size);
    void CompleteLeafDownloads();

    // ---- side-queue copies ----
    bool
    SideQueueCopy(AsyncReadback& readback,
                  std::span<const std::pair<const Buffer*, std::vector<vk::BufferCopy>>> copies);
    bool SideDownload(std::span<const SideCopies> copies, const Vulkan::StagingBufferRef& staging,
                      u64 tick);
    bool HasSideQueue() const { return side_queue != nullptr; }

    ReadbackDiag& Diag() { return diag; }

  private:
    struct Collected {
        const Buffer* arena;
        u64 address;
        u64 size;
        std::vector<vk::BufferCopy> copies;
    };
    struct SideSlot {
        vk::CommandBuffer cmdbuf;
        vk::Fence fence;
        bool busy = false;
    };
    struct Command;

    void RunCommand(Command& command);
    bool DecideAsync(u64 address, bool inline_call);
    // Appends the GPU-written bytes of the range; with remove, drops them from
    // the ranges. Returns the running offset.
    u64 Collect(const Buffer* arena, u64 address, u64 size, std::vector<vk::BufferCopy>& copies,
                u64 offset, bool remove);
    void Land(const Buffer* arena, const vk::BufferCopy& copy, const u8* source);
    bool LandBytes(u64 address, const u8* source, u64 size);
    // Pages of the range that hold no GPU-written byte any more lose their
    // GPU mark.
    void UnmarkClean(u64 address, u64 size);
    void MarkCpu(u64 address, u64 size);
    void RecordCopy(const Buffer* arena, vk::Buffer staging,
                    std::span<const vk::BufferCopy> copies);
    void SyncDownload(std::span<Collected> windows, u64 tick);
    // Whether the collected bytes may be read in place from host-visible
    // arenas once the writing tick completes.
    bool ReadableInPlace(std::span<const Collected> windows, u64 tick) const;
    // The collected bytes read in place; false (nothing done) where that
    // cannot be.
    bool MappedDownload(std::span<const Collected> windows, u64 tick);
    // Staging for a readback of `bytes` the guest's writes sized: when device
    // memory refuses it the GPU's work is waited for once, which gives busy
    // staging back, and the request made again. Without a buffer the
    // readback is skipped, with a line: the guest keeps its own bytes.
    Vulkan::StagingBufferRef ReadbackStaging(u64 bytes, bool hold);
    void ReleaseStaging();
    // A readback made fresh, or one a command let go of with its lists'
    // storage: most commands then allocate nothing.
    std::shared_ptr<AsyncReadback> NewAsyncReadback();
    // The same with pending_mutex held.
    std::shared_ptr<AsyncReadback> NewAsyncReadbackLocked();
    // Kept for a later command when nobody else holds it any more.
    void Recycle(std::shared_ptr<AsyncReadback>&& readback);

    BufferCache& cache;
    const ReadbackOptions options;
    ReadbackDiag diag;
    AdaptiveSyncPolicy adaptive;

    // What faulting threads write as well starts a cache line of its own: the
    // command reads the options above on every call. The lock and the counts
    // share the first line, and the spares sit inline after the lists, so a
    // command can ask for all of them at its start.
    alignas(64) mutable std::mutex pending_mutex;
    std::atomic<u32> pending_count{0};
    std::atomic<u32> to_free_count{0};
    u32 spare_count = 0; // under pending_mutex
    // The spare a command takes next, for asking for its lines early: a hint,
    // never dereferenced.
    std::atomic<const AsyncReadback*> next_spare{nullptr};
    std::vector<std::shared_ptr<AsyncReadback>> pending;
    std::vector<Vulkan::StagingBufferRef> to_free;
    static constexpr std::size_t SpareReadbacks = 8;
    std::array<std::shared_ptr<AsyncReadback>, SpareReadbacks> spare; // under pending_mutex

    std::vector<Collected> async_groups; // under the ranges lock

    std::mutex fast_mutex;
    std::vector<s32> free_fast_slots;
    Vulkan::StagingBufferRef fast_staging;
    std::atomic<bool> fast_ready{false};

    std::mutex leaf_mutex;
    std::vector<LeafDownload> leaves;
    std::vector<u32> free_leaf_slots;
    std::atomic<u32> leaf_count{0};
    Vulkan::StagingBufferRef leaf_staging;

    std::unique_ptr<SideQueue> side_queue;
    std::mutex side_mutex;
    vk::CommandPool side_pool;
    std::array<SideSlot, SideSlots> side_slots{};
    vk::CommandBuffer side_download_cmdbuf;
    vk::Fence side_download_fence;
    vk::CommandPool fallback_pool;
    vk::CommandBuffer fallback_cmdbuf;
    vk::Fence fallback_fence;

    u64 label_hits = 0;
    u64 label_hits_printed = 0;
};

} // namespace VideoCore

namespace ZarnStats {
inline std::atomic<u64> fh3_rb_sync_gpu{0};
inline std::atomic<u64> fh3_rb_sync_write{0};
inline std::atomic<u64> fh3_rb_sync_other{0};
inline constexpr std::atomic<u64>& fh3_rb_async = command_counters.async;
inline std::atomic<u64> fh3_rb_async_ns{0};
inline std::atomic<u64> fh3_rb_async_dirty{0};
inline std::atomic<u64> fh3_rb_async_overlap{0};
inline std::atomic<u64> fh3_rb_side{0};
inline std::atomic<u64> fh3_rb_side_ns{0};
inline std::atomic<u64> fh3_rb_side_waits{0};
inline std::atomic<u64> fh3_rb_full{0};
inline std::atomic<u64> fh3_readback_all{0};
inline std::atomic<u64> fh3_readback_all_bytes{0};
inline constexpr std::atomic<u64>& fh3_readback_hot = command_counters.hot;
inline constexpr std::atomic<u64>& fh3_readback_hot_windows = command_counters.hot_windows;
inline std::atomic<u64> fh3_leaf_dl_queued{0};
inline std::atomic<u64> fh3_leaf_dl_full{0};
inline std::atomic<u64> fh3_leaf_dl_landed{0};
inline std::atomic<u64> fh3_leaf_dl_dirty{0};
inline constexpr std::atomic<u64>& flush_count = command_counters.flush_count;
inline constexpr std::atomic<u64>& flush_ns = command_counters.flush_ns;
inline constexpr std::atomic<u64>& flush_wait_ns = command_counters.flush_wait_ns;
inline constexpr std::atomic<u64>& flush_download_ns = command_counters.flush_download_ns;
} // namespace ZarnStats
