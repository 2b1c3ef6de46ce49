// Deferred image readbacks: downloads recorded into the current submission
// land in guest memory once it has completed, within a budget of copies and
// staging bytes; until then the guest pages are watched so that a CPU access
// waits for the landing.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

#include "common/stats.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "amdgpu/liverpool.h"
#include "video_core/page_manager.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace VideoCore {

namespace {

// Queues image downloads behind the GPU and writes them to guest memory once their submission has
// finished. ProcessDeferredDownloads records the copies, watches their pages and appends them to a
// queue in tick order; RetireReadbacks lands them from the front as ticks complete.
// ResolveReadbacks waits for the last tick that concerns a range, while CancelReadbacks drops
// entries that must no longer land. The queue and its counters are guarded by readback_mutex;
// has_pending_readbacks lets callers leave early without taking it.
constexpr u64 PageSize = 4096;
// Largest readback, 64 KiB, that a CPU write may pass by when it shares a page but no bytes with
// it.
constexpr u64 ByteRuleLimit = 64 * 1024;
// Indexed by the value of ReadbackSource, so the order must follow that enum.
constexpr std::array<const char*, ReadbackSourceStats::Sources> SourceNames{
    "unknown",       "buffer-obtain", "buffer-for-image", "buffer-upload",
    "cpu-write",     "cpu-read",      "image-download",   "gpu-partial-write",
    "image-refresh", "cache-cleanup", "image-free"};

// An entry concerns a range when its pages meet it.
bool PagesOverlap(u64 entry_address, u64 entry_size, u64 address, u64 size) {
    if (entry_size == 0 || size == 0) {
        return false;
    }
    // Only the entry is widened to whole pages: 0x200 bytes at 0x1F00 give 0x1000 to 0x3000, so a
    // write at 0x2800 counts although it touches none of the bytes.
    const u64 begin = entry_address & ~(PageSize - 1);
    const u64 end = (entry_address + entry_size + PageSize - 1) & ~(PageSize - 1);
    return begin < address + size && address < end;
}

bool BytesOverlap(u64 a, u64 a_size, u64 b, u64 b_size) {
    return a_size != 0 && b_size != 0 && a < b + b_size && b < a + a_size;
}

// The command processor's own thread cannot wait for a command it posts.
bool OnCommandProcessor() {
    // An id of 0 means that no thread has been noted, and every caller then counts as another
    // thread.
    const int cp = ZarnStats::gpu_thread_id.load(std::memory_order_acquire);
    return cp != 0 && cp == static_cast<int>(::syscall(SYS_gettid));
}

u64 ElapsedNs(std::chrono::steady_clock::time_point start) {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

// Times a whole settle step, the lock included, while frame statistics are on.
struct ResolveTimer {
    std::chrono::steady_clock::time_point start = ZarnStats::enabled
                                                      ? std::chrono::steady_clock::now()
                                                      : std::chrono::steady_clock::time_point{};
    ~ResolveTimer() {
        if (ZarnStats::enabled) {
            ZarnStats::resolve_ns.fetch_add(ElapsedNs(start), std::memory_order_relaxed);
        }
    }
};

} // namespace

const char* ReadbackSourceName(ReadbackSource source) {
    const u32 index = static_cast<u32>(source);
    return SourceNames[index < ReadbackSourceStats::Sources ? index : 0];
}

void ReadbackSourceStats::Report(std::FILE* file) {
    for (u32 i = 0; i < Sources; ++i) {
        const Record& r = records[i];
        if (r.hits == 0) {
            continue;
        }
        std::fprintf(file,
                     "Readback source %s: hits %llu, waits %llu, wait %.3f ms, max %.3f ms, "
                     "%.2f MiB\n",
                     SourceNames[i], static_cast<unsigned long long>(r.hits),
                     static_cast<unsigned long long>(r.waits), static_cast<double>(r.wait_ns) / 1e6,
                     static_cast<double>(r.max_wait_ns) / 1e6,
                     static_cast<double>(r.bytes) / static_cast<double>(1u << 20));
    }
    // Cleared after printing, so each report covers only the time since the one before.
    records = {};
}

GuestTextureCache::ReadbackCounters GuestTextureCache::DeferredReadbackCounters() const {
    std::scoped_lock lock{readback_mutex};
    ReadbackCounters counters = readback_counters;
    // Canceled entries still count in both figures until RetireReadbacks removes them from the
    // queue.
    counters.pending_bytes = pending_bytes;
    counters.entries = readback_queue.size();
    return counters;
}

// The GPU must have finished writing the staging buffer before this is called; the calls here make
// sure of it by tick or by Finish. Invalidate comes first so that the CPU reads what the device
// wrote and not stale cached bytes.
void GuestTextureCache::LandReadback(u64 address, u64 size, Buffer& staging, u32 site,
                                     const char* label) {
    staging.Invalidate(0, size);
    const u8* data = staging.Mapped().data();
    if (label != nullptr) {
        ZarnWriteLog::ClobberCheck(data, address, data, size, label);
    }
    ZarnWriteLog::NoteWriteSite(address, size, site);
    Core::MemoryManager::Instance().TryWriteBacking(address, data, size);
    if (RasterizerInterface* rasterizer = tracker.Rasterizer()) {
        rasterizer->SrtNoteReadback(address, size);
    }
    ++readbacks_landed;
}

void GuestTextureCache::Unwatch(DeferredReadback& entry) {
    if (!entry.watched) {
        return;
    }
    entry.watched = false;
    // The same stale_readback choice as when the watch was added picks which kind of watcher is
    // removed; the two must match.
    tracker.UpdatePageWatchers(entry.address, entry.size,
                               options.stale_readback ? PageOp::Remove : PageOp::None,
                               options.stale_readback ? PageOp::None : PageOp::Remove);
}

// Callers hold readback_mutex. Entries are queued in tick order, so the first unfinished one ends
// the loop. The semaphore is refreshed only when its known tick is too old.
bool GuestTextureCache::RetireReadbacks() {
    Vulkan::Semaphore& semaphore = scheduler.GetSemaphore();
    while (!readback_queue.empty()) {
        DeferredReadback& front = readback_queue.front();
        if (front.tick > semaphore.KnownTick()) {
            semaphore.Refresh();
            if (front.tick > semaphore.KnownTick()) {
                break;
            }
        }
        if (front.pending) {
            LandReadback(front.address, front.size, *front.staging, 1, "image deferred");
            Unwatch(front);
            ++readback_counters.completed;
        }
        // A canceled entry is not landed, but its bytes stay charged and its buffer alive until
        // here, because the GPU may write to it up to that tick.
        pending_bytes -= front.size;
        readback_queue.pop_front();
    }
    has_pending_readbacks.store(pending_bytes != 0);
    return pending_bytes != 0;
}

void GuestTextureCache::ProcessDeferredDownloads() {
    scheduler.WaitHostCopies();
    std::scoped_lock lock{mutex, readback_mutex};
    RetireReadbacks();
    std::scoped_lock set_lock{readback_set_mutex};
    // Testing the size alone first keeps the subtraction from wrapping below zero. With a limit of
    // 100 and 70 pending, 40 more is over budget because 70 exceeds 60.
    const auto over_budget = [this](u64 bytes) {
        return readback_queue.size() >= ReadbackBudgetEntries || bytes > ReadbackBudgetBytes ||
               pending_bytes > ReadbackBudgetBytes - bytes;
    };
    for (const ImageId id : readback_images) {
        const Image& image = slot_images[Common::SlotId{id}];
        if ((image.flags.load() & GpuModified) == 0) {
            continue;
        }
        // Room is made before recording, so that a copy that fits is queued.
        if (over_budget(ReadbackBytes(image.info))) {
            ++readback_counters.waits;
            scheduler.Finish();
            RetireReadbacks();
        }
        std::optional<PendingDownload> download = RecordImageDownload(id);
        if (!download) {
            continue;
        }
        // Still over budget, for instance because this one image exceeds the whole limit. It is
        // not queued or watched: the GPU is waited for and the bytes land at once.
        if (over_budget(download->size)) {
            scheduler.Finish();
            LandReadback(download->address, download->size, *download->staging, 2);
            continue;
        }
        tracker.UpdatePageWatchers(download->address, download->size,
                                   options.stale_readback ? PageOp::Add : PageOp::None,
                                   options.stale_readback ? PageOp::None : PageOp::Add);
        if (options.perf_diag) {
            auto slot = std::find_if(readback_image_stats.begin(), readback_image_stats.end(),
                                     [&](const auto& s) { return s.address == download->address; });
            if (slot == readback_image_stats.end()) {
                slot = std::find_if(readback_image_stats.begin(), readback_image_stats.end(),
                                    [](const auto& s) { return s.address == 0; });
            }
            if (slot != readback_image_stats.end()) {
                slot->address = download->address;
                slot->width = image.info.size.width;
                slot->height = image.info.size.height;
                slot->num_bits = image.info.num_bits;
                slot->pixel_format = image.info.pixel_format;
                ++slot->copies;
            }
        }
        ZarnWriteLog::ClobberSnap(download->staging->Mapped().data(), download->address,
                                  download->size);
        pending_bytes += download->size;
        // Stamped with the current submission's tick, the one that carries the copy; it may land
        // only after that tick completes. The two flags mark it pending and watched.
        readback_queue.push_back(DeferredReadback{download->address, download->size,
                                                  scheduler.CurrentTick(),
                                                  std::move(download->staging), true, true});
        has_pending_readbacks.store(true);
        ++readback_counters.queued;
        readback_counters.peak_pending_bytes =
            std::max(readback_counters.peak_pending_bytes, pending_bytes);
    }
    readback_images.clear();
    if (options.perf_diag &&
        std::chrono::steady_clock::now() - last_readback_report > std::chrono::seconds{5}) {
        ReportReadbackProfile();
    }
}

void GuestTextureCache::ReportReadbackProfile() {
    const ReadbackCounters& c = readback_counters;
    constexpr double MiB = 1024.0 * 1024.0;
    std::printf(
        "Readback profile: queued %llu, completed %llu, demand/budget waits %llu, "
        "canceled %llu, pending %.2f MiB, peak %.2f MiB\n",
        static_cast<unsigned long long>(c.queued), static_cast<unsigned long long>(c.completed),
        static_cast<unsigned long long>(c.waits), static_cast<unsigned long long>(c.canceled),
        static_cast<double>(pending_bytes) / MiB, static_cast<double>(c.peak_pending_bytes) / MiB);
    readback_counters = ReadbackCounters{};
    // Copies still queued carry over, so the next peak starts from them instead of 0.
    readback_counters.peak_pending_bytes = pending_bytes;
    readback_source_stats.Report(stdout);
    if (options.stale_readback) {
        std::printf("Readback byte rule: %llu CPU writes went on without waiting\n",
                    static_cast<unsigned long long>(c.byte_rule_writes));
    }
    // Unused records have 0 copies and sort to the end, so the loop below stops at the first of
    // them.
    std::stable_sort(readback_image_stats.begin(), readback_image_stats.end(),
                     [](const auto& a, const auto& b) { return a.copies > b.copies; });
    for (std::size_t i = 0; i < 4 && readback_image_stats[i].copies > 0; ++i) {
        const ReadbackImageStat& s = readback_image_stats[i];
        std::printf("Readback image %#llx: %ux%u, %u bits, %s, %u copies, %u CPU accesses while "
                    "pending\n",
                    static_cast<unsigned long long>(s.address), s.width, s.height, s.num_bits,
                    vk::to_string(s.pixel_format).c_str(), s.copies, s.cpu_accesses);
    }
    std::fflush(stdout);
    readback_image_stats = {};
    last_readback_report = std::chrono::steady_clock::now();
}

// The queue is in tick order, so the last match has the highest tick and waiting for it covers the
// earlier ones. Entries no longer watched are passed over.
std::optional<u64> GuestTextureCache::LastOverlappingTick(u64 address, u64 size) const {
    std::optional<u64> tick;
    for (const DeferredReadback& entry : readback_queue) {
        if (entry.pending && entry.watched &&
            PagesOverlap(entry.address, entry.size, address, size)) {
            tick = entry.tick;
        }
    }
    return tick;
}

// Goes by bytes where ResolveReadbacks goes by pages: a range that only shares a page with a
// readback gives false here.
bool GuestTextureCache::HasPendingReadbackBytes(u64 address, u64 size) const {
    if (!options.deferred_readback || !has_pending_readbacks.load()) {
        return false;
    }
    std::scoped_lock lock{readback_mutex};
    for (const DeferredReadback& entry : readback_queue) {
        if (entry.pending && entry.watched &&
            BytesOverlap(entry.address, entry.size, address, size)) {
            return true;
        }
    }
    return false;
}

bool GuestTextureCache::ResolveReadbacks(u64 address, u64 size, bool run_here,
                                         ReadbackSource source) {
    if (!options.deferred_readback || !has_pending_readbacks.load()) {
        return false;
    }
    {
        // The lock must be released before settling, since SettleReadbacks takes it again,
        // possibly on the command processor's thread while this one waits.
        std::scoped_lock lock{readback_mutex};
        // A CPU write that only shares a page with a small readback does not
        // touch its bytes: it goes on, and the readback lands later.
        if (source == ReadbackSource::CpuWrite && options.stale_readback) {
            for (DeferredReadback& entry : readback_queue) {
                if (entry.pending && entry.watched && entry.size <= ByteRuleLimit &&
                    PagesOverlap(entry.address, entry.size, address, size) &&
                    !BytesOverlap(entry.address, entry.size, address, size)) {
                    // Unwatched, the entry no longer shows up in the lookup below, yet it stays
                    // pending and lands with its tick. A write at 0x1800 thus passes a 0x100 byte
                    // readback at 0x1000.
                    Unwatch(entry);
                    ++readback_counters.byte_rule_writes;
                }
            }
        }
        if (!LastOverlappingTick(address, size)) {
            return false;
        }
    }
    if (run_here || liverpool == nullptr || OnCommandProcessor()) {
        SettleReadbacks(source, address, size);
    } else {
        // The lambda captures by reference, so it relies on this thread staying in the call until
        // the command has run.
        liverpool->SendCommand<true>([&] { SettleReadbacks(source, address, size); });
    }
    return true;
}

void GuestTextureCache::SettleReadbacks(ReadbackSource source, u64 address, u64 size) {
    ZarnStats::resolve_count.fetch_add(1, std::memory_order_relaxed);
    const ResolveTimer timer;
    std::scoped_lock lock{readback_mutex};
    if (options.perf_diag &&
        (source == ReadbackSource::CpuWrite || source == ReadbackSource::CpuRead)) {
        for (ReadbackImageStat& s : readback_image_stats) {
            // The size is estimated from width, height and bits per pixel. Widening to 64 bits
            // first matters: 8192x8192 at 64 bits is 2^32 bits, which a u32 would turn into 0.
            if (s.copies > 0 &&
                BytesOverlap(s.address, u64{s.width} * s.height * s.num_bits / 8, address, size)) {
                ++s.cpu_accesses;
            }
        }
    }
    // Looked up again, because the entry may have landed or been canceled since ResolveReadbacks
    // released the lock.
    const std::optional<u64> tick = LastOverlappingTick(address, size);
    if (!tick) {
        return;
    }
    ++readback_counters.waits;
    Vulkan::Semaphore& semaphore = scheduler.GetSemaphore();
    semaphore.Refresh();
    // Taken before the wait, to tell a real stall from a tick that had already completed; only the
    // former adds to the wait figures.
    const bool waited = semaphore.KnownTick() < *tick;
    const auto start = std::chrono::steady_clock::now();
    scheduler.Wait(*tick);
    const u64 wait_ns = ElapsedNs(start);
    // Lands every pending entry up to the tick, those outside the range included, since the queue
    // is emptied from the front.
    RetireReadbacks();
    if (options.perf_diag) {
        ReadbackSourceStats::Record& record = readback_source_stats.For(source);
        ++record.hits;
        record.bytes += size;
        if (waited) {
            ++record.waits;
            record.wait_ns += wait_ns;
            record.max_wait_ns = std::max(record.max_wait_ns, wait_ns);
        }
    }
}

// Goes by pages, so an entry that merely shares a page with the range is dropped as well. Entries
// stay in the queue with pending cleared, and RetireReadbacks later releases them without writing
// guest memory.
void GuestTextureCache::CancelReadbacks(u64 address, u64 size) {
    if (!options.deferred_readback) {
        return;
    }
    std::scoped_lock lock{readback_mutex};
    for (DeferredReadback& entry : readback_queue) {
        if (entry.pending && PagesOverlap(entry.address, entry.size, address, size)) {
            ZarnWriteLog::ClobberDrop(entry.staging->Mapped().data());
            Unwatch(entry);
            entry.pending = false;
            ++readback_counters.canceled;
        }
    }
}

} // namespace VideoCore
