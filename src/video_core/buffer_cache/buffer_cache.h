// Mirrors the guest's GPU-visible memory in GPU buffers: a guest range yields
// a buffer and an offset at which the GPU finds its current bytes. Small
// read-only ranges the GPU has not written are copied into a stream buffer;
// everything else lives in arenas over the 1 TiB guest space (arena.h), whose
// blocks become resident as they are used and whose CPU-modified pages are
// uploaded, then write-watched, before the GPU reads them.
//
// The cache starts no thread. Binding (ObtainBuffer and what it calls) runs
// on the draw path's threads and in deferred operations of the render
// scheduler, which record into the render scheduler and so must not record
// at the same time; CPU writes (InvalidateMemory, ExtendWriteFault) arrive on
// any thread, faulting guest threads among them.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/small_vector.h"
#include "common/types.h"
#include "video_core/buffer_cache/arena.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/buffer_cache/readback.h"
#include "video_core/buffer_cache/write_notes.h"
#include "video_core/vulkan/staging_buffer_pool.h"

namespace AmdGpu {
class Liverpool;
}

namespace Core {
class MemoryManager;
}

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
struct SubmitInfo;
} // namespace Vulkan

namespace ZarnCopy {
struct Item;
}

namespace ZarnStats {
inline std::atomic<u64> buffer_upload_bytes{0};
} // namespace ZarnStats

namespace VideoCore {

class DeviceArenas;
class FaultManager;
class PageManager;
class TextureCache;

struct BufferCacheOptions {
    enum class Arenas : u8 { Automatic, Import, Plain };

    // ZARN_BUFFER_ARENAS "import" or "plain": that backend (import falls back
    // to plain where the device cannot import); anything else takes sparse
    // binding where the device has it, then import, then plain.
    Arenas arenas = Arenas::Automatic;
    // ZARN_READBACKS: 0 no readbacks, 1 relaxed, 2 precise.
    u32 readbacks_mode = 1;
    // ZARN_FAULT_WINDOW: the bytes a write fault is widened to; 4 KiB or less
    // turns the widening off.
    u64 fault_window = 0x40000;
    // ZARN_BUFFER_STATS beginning with '1'.
    bool buffer_stats = false;
    // ZARN_WATCH_ADDR (hexadecimal; 0 off).
    u64 watch_address = 0;
    // ZARN_PREP_TRUST_A1 beginning with '1'.
    bool prep_trust_a1 = false;
    // ZARN_SIDEQ_ARENA_TICK: the cache's own arena writes are stamped too.
    bool sideq_arena_tick = false;
    // ZARN_READBACK_ASYNC_ACB_SYNC.
    bool readback_acb_sync = false;
    // ZARN_HLE_PRECISE_WAIT beginning with '1'.
    bool precise_host_read_wait = false;
    ReadbackOptions readbacks;

    bool operator==(const BufferCacheOptions&) const = default;
};

// The window for a ZARN_FAULT_WINDOW value in KiB (null when unset; unset,
// empty or malformed keeps 256 KiB).
u64 FaultWindowFor(const char* value);
BufferCacheOptions ReadBufferCacheOptions();

class BufferCache final : private ArenaSink {
  public:
    static constexpr u64 StreamBufferSize = 128 * 1024 * 1024;
    static constexpr u32 StreamLimit = 16 * 1024;

    BufferCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool, TextureCache& texture_cache,
                PageManager& page_manager, const BufferCacheOptions& options = {});
    ~BufferCache();

    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    // The buffer and offset at which the GPU reads or writes the range, its
    // bytes current in GPU order. A range past the guest space, or over more
    // than two arenas, is clipped with a logged line; one that starts past
    // the space gets a small zeroed buffer. Callers bind no more than the
    // returned buffer holds from the offset. arena_only keeps small ranges
    // out of the stream buffer too.
    std::pair<Buffer*, u64> ObtainBuffer(u64 address, u32 size, bool is_written,
                                         bool is_texel_buffer, bool arena_only = false);
    // The source of an image upload: the arena when the GPU wrote the range,
    // else staging memory the guest bytes are copied into.
    std::pair<Buffer*, u64> ObtainBufferForImage(u64 address, u32 size);
    // When an image covers the range exactly, copies it into the range, bound
    // for writing.
    bool SyncImageToBuffer(u64 address, u32 size);
    // Re-uploads every resident range; the next TickFrame parses the fault
    // buffer.
    void SynchronizeDmaBuffers();

    Buffer* GetArena(u64 first_block, u64 last_block);
    void EnsureResident(const Buffer* arena, u64 first_block, u64 last_block);
    // The render scheduler's pre-submit hook calls this for every submission.
    void SubmitPendingArenaBinds(Vulkan::SubmitInfo& info);
    // On each render submission.
    void TickFrame();

    // ---- CPU writes and reads ----
    // The range was written by the CPU. inline: the caller is a GPU-side
    // thread; fault: the write came from a guest fault.
    void InvalidateMemory(u64 address, u64 size, bool inline_call, bool fault);
    // Widens a write fault at the address to its window.
    void ExtendWriteFault(u64 address);
    // Makes GPU-written bytes of the range current in guest memory; with
    // write, the range is CPU-modified afterwards. Runs on the command
    // processor (or inline on GPU-side callers) and returns once done.
    void ReadMemory(u64 address, u64 size, bool write, bool inline_call, bool fault);
    Readbacks& GetReadbacks() { return *readbacks; }
    // A label the command processor writes; reaches the newest cache.
    static void NoteLabelWrite(u64 address, u64 size);
    bool IsRegionCpuModified(u64 address, u64 size) const;
    bool IsRegionGpuModified(u64 address, u64 size) const;

    // ---- write notes ----
    // All ones while a write of the range is bound but not yet recorded.
    u64 LastWriteTick(u64 address, u64 size) const { return notes.LastWriteTick(address, size); }
    // While one is open on a thread, the GPU writes bound there are stamped
    // when the outermost closes, with the tick of the submission their
    // recorded commands go into: a flush between binding and recording
    // would leave them stamped a submission early. Close it only after the
    // commands are recorded.
    class RecordedWrites {
      public:
        explicit RecordedWrites(BufferCache& cache);
        ~RecordedWrites();
        RecordedWrites(const RecordedWrites&) = delete;
        RecordedWrites& operator=(const RecordedWrites&) = delete;

      private:
        bool active;
    };
    void NoteHotWindow(u64 window, Common::SmallVector<u64, 16>& out) {
        notes.NoteHotWindow(window, frame.load(std::memory_order_relaxed), out);
    }
    // Windows written by asynchronous compute (with ZARN_READBACK_ASYNC_ACB_SYNC).
    void NoteAcbWrite(u64 address, u64 size);
    bool IsAcbWindow(u64 window) const { return notes.IsAcbWindow(window); }

    // ---- GPU-written bytes and host reads ----
    // Recursive; every reader and editor of the GPU-written ranges holds it.
    std::unique_lock<std::recursive_mutex> RangesLock() const;
    bool InGpuModifiedRanges(u64 address, u64 size) const;
    // ZARN_HLE_PRECISE_WAIT: host reads are counted per 64 KiB window, so a
    // copy waits only for the host reads over its own bytes.
    bool PreciseHostReadWait() const { return options.precise_host_read_wait; }
    void NotePendingHostRead(u64 address, u64 size, s32 delta);
    static bool HasPendingHostReads(u64 address, u64 size);

    // ---- buffers the draw path binds ----
    StreamBuffer& GetStreamBuffer() { return stream_buffer; }
    Buffer& GetGdsBuffer() { return gds_buffer; }
    // Only without VK_KHR_maintenance6.
    Buffer* GetNullIndexBuffer() { return null_index_buffer.get(); }
    Buffer& GetBdaPageTable() { return *bda_page_table; }
    FaultManager& GetFaultManager() { return *fault_manager; }

    const ArenaGeometry& Geometry() const { return geometry; }
    ArenaBackend::Kind BackendKind() const;
    const MemoryTracker& Tracker() const { return *memory_tracker; }
    PageManager& GetPageManager() { return page_manager; }
    std::vector<Backing> Backings() const { return space->Backings(); }

    static void RunGuestCopy(const ZarnCopy::Item& item);

  private:
    friend class Readbacks;
    struct MissEntry {
        u64 address = 0;
        u32 size = 0;
        u64 generation = ~u64{0};
    };
    struct Stats;

    void WritePageTable(u64 first_block, std::span<const u64> entries) override;
    // The entries recorded in the command buffer, for when staging memory
    // cannot be had.
    void WritePageTableInline(u64 offset, std::span<const u64> entries);
    void CopyArena(const Arena& from, const Arena& to,
                   std::span<const vk::BufferCopy> copies) override;

    std::pair<Buffer*, u64> ObtainStream(u64 address, u32 size);
    bool SynchronizeMemory(const Buffer* arena, u64 address, u32 size, bool is_written,
                           bool is_texel_buffer);
    // The upload walk of SynchronizeMemory, region by region.
    void UploadRegions(const Buffer* arena, u64 address, u32 size, bool is_written);
    std::optional<Vulkan::StagingBufferRef>
    UploadCopies(const Buffer* arena, std::span<vk::BufferCopy> copies, u64 total_size);
    void SmallGuestCopy(const ZarnCopy::Item& item);
    bool SynchronizeMemoryFromImage(const Buffer* arena, u64 address, u32 size);
    // Records buffer copies from staging memory.
    void CopyFromStaging(const Vulkan::StagingBufferRef& staging, const Buffer& dst,
                         std::span<const vk::BufferCopy> copies);
    // A buffer object over staging memory, for callers that take one; it
    // lives as long as the cache.
    Buffer* StagingView(const Vulkan::StagingBufferRef& ref);
    void NoteGpuWrite(u64 address, u64 size);
    void NoteArenaWrite(u64 address, u64 size);
    void CountObtain(u64 address, u32 size, bool stream, u64 uploaded);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    std::mutex miss_mutex;
    std::array<MissEntry, 256> image_miss_cache{};
    Vulkan::Runtime& runtime;
    Vulkan::StagingBufferPool& staging;
    AmdGpu::Liverpool* liverpool;
    Core::MemoryManager* memory;
    TextureCache& texture_cache;
    PageManager& page_manager;
    const BufferCacheOptions options;
    std::unique_ptr<MemoryTracker> memory_tracker;
    StreamBuffer stream_buffer;
    std::mutex stream_mutex;
    Buffer gds_buffer;
    std::unique_ptr<Buffer> null_index_buffer;
    std::unique_ptr<Buffer> null_range_buffer;
    // The lock and the set on lines of their own: a faulting thread and the
    // command processor take them in turn, while the fields around them are
    // read on every lookup.
    alignas(64) mutable std::recursive_mutex ranges_mutex;
    RangeSet gpu_modified_ranges;
    std::unique_ptr<DeviceArenas> backend;
    ArenaGeometry geometry;
    std::unique_ptr<ArenaSpace> space;
    Buffer* bda_page_table = nullptr;
    std::unique_ptr<FaultManager> fault_manager;
    std::atomic<bool> fault_check_pending{false};
    std::atomic<u64> frame{0};
    WriteNotes notes;
    std::unique_ptr<Stats> stats;
    std::mutex view_mutex;
    std::unordered_map<const Vulkan::StagingBuffer*, Buffer*> staging_views;
    std::deque<Buffer> view_store;
    std::unique_ptr<Readbacks> readbacks;
};

} // namespace VideoCore
