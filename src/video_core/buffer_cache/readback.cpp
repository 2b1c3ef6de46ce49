// The readback command and the synchronous downloads.
#include "video_core/buffer_cache/readback.h"

#include <semaphore>

#include "common/assert.h"
#include "common/env.h"
#include "common/log.h"
#include "common/prefetch.h"
#include "common/stats.h"
#include "common/thread.h"
#include "core/emulator_settings.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace VideoCore {

namespace {

// Guest page granularity for giving up GPU marks. Byte ranges are exact, but a page keeps its mark
// while a single GPU-written byte remains in it.
constexpr u64 PageSize = 0x1000;
// How long a posted command may take before the waiting thread prints a line. The wait itself then
// goes on without a limit.
constexpr auto StuckAfter = std::chrono::seconds{2};

// Rounds up to a multiple of 64: 0 stays 0, 64 stays 64, 65 becomes 128. Staging offsets advance
// by this, so each copy starts 64-byte aligned relative to the request's start.
u64 Align64(u64 size) {
    return (size + 63) & ~u64{63};
}

u64 SteadyNs() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(DiagClock::now().time_since_epoch())
            .count());
}

// Thins repeated messages: counts 1, 2 and 3 pass, then the multiples of `every`. With 64 that is
// 1, 2, 3, 64, 128 and so on. `every` must not be zero.
bool Printable(u32 count, u32 every) {
    return count <= 3 || count % every == 0;
}

} // namespace

// One request as RunCommand sees it. It lives on the stack of Readbacks::ReadMemory, which stays
// blocked until the command has run. `result` is filled only when an asynchronous download was
// started; null means nothing is left for the caller to land. `diag` is null when no fault record
// is wanted.
struct Readbacks::Command {
    u64 address;
    u64 size;
    bool write;
    bool async;
    std::shared_ptr<AsyncReadback> result;
    FaultDiag* diag;
};

namespace {
// The cache that the static label hook works on, null while none is registered. The release store
// and acquire load make the cache's earlier setup visible to whichever thread writes a label.
std::atomic<BufferCache*> label_cache{nullptr};
} // namespace

void BufferCache::ReadMemory(u64 address, u64 size, bool write, bool inline_call, bool fault) {
    readbacks->ReadMemory(address, size, write, inline_call, fault);
}

// Installed as a plain function, so it finds its cache through `label_cache`. The hook is not
// removed when a cache unregisters; from then on the null check ends the call here.
void BufferCache::NoteLabelWrite(u64 address, u64 size) {
    BufferCache* cache = label_cache.load(std::memory_order_acquire);
    if (cache == nullptr) {
        return;
    }
    cache->readbacks->NoteLabelWrite(address, size);
    // With precise readbacks a CPU read of a GPU-written page takes the
    // GPU's bytes of the whole page: a label the command processor stores
    // there (under a wide buffer descriptor, say) would be put back to what
    // the GPU holds. The GPU's bytes come first, the page is CPU-written
    // afterwards, and the label lands on top.
    // Only a GPU-side thread may record the readback itself.
    if (cache->options.readbacks_mode == 2 && size != 0 &&
        cache->memory_tracker->IsRegionGpuModified(address, size)) {
        const RasterizerInterface* rasterizer = cache->page_manager.Rasterizer();
        if (rasterizer == nullptr || rasterizer->IsGpuSideThread()) {
            // Runs inline because a command posted to the command processor from its own thread
            // would wait on itself. Without the fault flag the download stays synchronous, so the
            // GPU's bytes are handled before this returns and the label can be stored over them.
            // The write flag marks the range CPU-written.
            cache->ReadMemory(address, size, true, true, false);
            return;
        }
        // Elsewhere no readback may be recorded: the label's own bytes leave
        // the GPU-written ranges instead, so the page's readback later lands
        // the GPU's other bytes around the label and spares it.
        const auto lock = cache->RangesLock();
        RangeSet& ranges = cache->gpu_modified_ranges;
        ranges.Subtract(address, address + size);
        // Visits each page the label touches: 8 bytes at 0x1ffc cover pages 0x1000 and 0x2000. A
        // page that still holds other GPU-written bytes keeps its mark, so those bytes can still
        // be read back later.
        for (u64 page = address & ~(PageSize - 1); page < address + size; page += PageSize) {
            if (!ranges.Intersects(page, page + PageSize)) {
                cache->memory_tracker->UnmarkRegionAsGpuModified(page, PageSize, false);
            }
        }
    }
}

// The cache is stored before the hook is set, so the first hooked label already finds it.
// Switching off clears the pointer only if it still names this cache: when a newer cache has
// registered in the meantime, the older one's teardown leaves that registration alone.
void RegisterLabelCache(BufferCache* cache, bool on) {
    if (on) {
        label_cache.store(cache, std::memory_order_release);
        AmdGpu::Liverpool::SetLabelWriteHook(&BufferCache::NoteLabelWrite);
    } else {
        label_cache.compare_exchange_strong(cache, nullptr, std::memory_order_acq_rel);
    }
}

// Builds the options from the environment. `async`, `all`, `hot` and `fast` take effect only in
// mode 2, and `done_fast` further needs `async`; the other switches are read whatever the mode, so
// a set value there does not imply that precise readbacks are on.
ReadbackOptions ReadReadbackOptions(u32 mode) {
    const auto flag = [](const char* name) { return EmulatorSettingsImpl::Flag(name, false); };
    ReadbackOptions o;
    const bool precise = mode == 2;
    o.async = precise && flag("ZARN_READBACK_ASYNC");
    o.done_fast = o.async && flag("ZARN_READBACK_DONE_FAST");
    o.all = precise && flag("ZARN_READBACK_ALL");
    o.hot = precise && flag("ZARN_READBACK_HOT");
    o.async_drain = flag("ZARN_READBACK_ASYNC_DRAIN");
    // Clamped before narrowing: a negative number becomes 0, and one above 32 bits becomes the
    // largest u32 instead of losing its high bits.
    o.host_copies = static_cast<u32>(
        std::clamp<s64>(Common::EnvNumber("ZARN_SIDEQ_HOST_COPIES", 0), 0, UINT32_MAX));
    o.dirty_retry = flag("ZARN_READBACK_DIRTY_RETRY");
    o.fast = precise && flag("ZARN_READBACK_FAST");
    o.fast_wait = flag("ZARN_READBACK_FAST_WAIT");
    o.fast_sideq = flag("ZARN_READBACK_FAST_SIDEQ");
    // Held to at least 1, so zero and negative settings both act as 1.
    o.margin = static_cast<u64>(std::max<s64>(Common::EnvNumber("ZARN_SIDEQ_MARGIN", 1), 1));
    o.arena_log = flag("ZARN_SIDEQ_ARENA_LOG");
    o.wait_gfx = flag("ZARN_SIDEQ_WAIT_GFX");
    o.log_windows = flag("ZARN_SIDEQ_LOG_WINDOWS");
    o.verify = flag("ZARN_SIDEQ_VERIFY");
    o.sleep_us = Common::EnvNumber("ZARN_SIDEQ_SLEEP_US", 0);
    // Only the first character counts, in lower case: 0, f or n turns the guard off, any other
    // turns it on. When the variable is unset the member's default stands.
    if (const char* v = std::getenv("ZARN_READBACK_LABEL_GUARD")) {
        o.label_guard = !(v[0] == '0' || v[0] == 'f' || v[0] == 'n');
    }
    o.sync_ranges = ParseAddressRanges(std::getenv("ZARN_READBACK_SYNC_RANGE"), ';');
    for (const AddressRange& r : o.sync_ranges) {
        std::printf("fh3: readbacks in [%#llx, %#llx) stay synchronous\n",
                    static_cast<unsigned long long>(r.lo), static_cast<unsigned long long>(r.hi));
    }
    o.sync_adaptive = flag("ZARN_READBACK_SYNC_ADAPTIVE");
    o.adaptive_ms = AdaptiveLimitMs(std::getenv("ZARN_READBACK_SYNC_ADAPTIVE_MS"));
    // These ranges are separated by commas, whereas the synchronous ranges above use semicolons.
    o.wait_ranges = ParseAddressRanges(std::getenv("ZARN_SIDEQ_WAIT_RANGE"), ',');
    for (const AddressRange& r : o.wait_ranges) {
        std::printf("fh3: side queue wait range %#llx-%#llx\n",
                    static_cast<unsigned long long>(r.lo), static_cast<unsigned long long>(r.hi));
    }
    o.diag = ReadReadbackDiagOptions();
    return o;
}

// Entry for faults and direct calls alike. It picks synchronous or asynchronous, may finish at
// once through FastDoneReadback, and otherwise runs one Command here or on the command processor
// while the caller waits. For an asynchronous command the calling thread lands the bytes itself,
// which keeps that work off the command processor.
void Readbacks::ReadMemory(u64 address, u64 size, bool write, bool inline_call, bool fault) {
    if (size == 0) {
        return;
    }
    // Compares against the room left rather than adding, since address + size could wrap and pass.
    // A range ending exactly at GuestAddressEnd is accepted.
    if (address >= GuestAddressEnd || size > GuestAddressEnd - address) {
        // Indirect arguments the guest points past its address space.
        static std::atomic<u32> refused{0};
        if (refused.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_ERROR(Render, "Readback of {:#x} + {:#x} refused: past the guest address space",
                      address, size);
        }
        return;
    }
    FaultDiag fault_diag;
    bool async = false;
    // A call that is not a fault leaves `async` false, so it is synchronous and also skips the
    // fault diagnostics.
    if (!fault) {
        ++(inline_call ? ZarnStats::fh3_rb_sync_gpu
           : write     ? ZarnStats::fh3_rb_sync_write
                       : ZarnStats::fh3_rb_sync_other);
    } else {
        if (diag.Options().fault_category) {
            const u64 window = address & ~(WindowSize - 1);
            const u64 tick = cache.notes.LastWriteTick(window, 1);
            Vulkan::Semaphore& semaphore = cache.scheduler.GetSemaphore();
            // An all-ones tick means the last write is not known; the diagnostics get 0 in its
            // place.
            const TickView ticks{tick == ~u64{0} ? 0 : tick, semaphore.CurrentTick(),
                                 semaphore.KnownTick()};
            std::string text;
            if (diag.Options().d4 && DiagWatchedThread() >= 0) {
                const auto lock = cache.RangesLock();
                const bool own = cache.gpu_modified_ranges.Intersects(address, address + size);
                text = fmt::format(
                    " own bytes {}; page ranges{}", own ? "GPU" : "clean",
                    DescribeRanges(cache.gpu_modified_ranges, address & ~(PageSize - 1), PageSize));
            }
            diag.Collect(fault_diag, address, size, ticks, text);
        }
        async = DecideAsync(address, inline_call);
        if (!async) {
            ++(inline_call ? ZarnStats::fh3_rb_sync_gpu
               : write     ? ZarnStats::fh3_rb_sync_write
                           : ZarnStats::fh3_rb_sync_other);
        }
        diag.NoteReadbackPage(address, size, async, write);
    }
    const bool log_value = fault;
    if (async && options.done_fast) {
        fault_diag.landing_start = DiagClock::now();
        // On success no command is posted at all. On failure the request goes on as an ordinary
        // asynchronous command, and the landing times are taken anew.
        if (FastDoneReadback(address, size, write)) {
            fault_diag.landing_end = DiagClock::now();
            if (log_value) {
                diag.LogValue(*cache.memory, address, true);
            }
            diag.Report(fault_diag);
            return;
        }
    }
    Command command{address, size,    write,
                    async,   nullptr, fault_diag.category >= 0 ? &fault_diag : nullptr};
    // An inline caller runs the command on its own thread, and so does everyone when there is no
    // command processor to post to.
    if (inline_call || cache.liverpool == nullptr) {
        RunCommand(command);
    } else {
        std::binary_semaphore done{0};
        cache.liverpool->SendCommand<false>([this, &command, &done] {
            RunCommand(command);
            done.release();
        });
        // The timeout only reports. The posted lambda refers to `command` and `done` on this
        // stack, so returning before it has released the semaphore would leave it writing to dead
        // memory; hence the second, unlimited acquire.
        if (!done.try_acquire_for(StuckAfter)) {
            const std::string name = Common::GetCurrentThreadName();
            std::printf("fh3: readback stuck over 2 s on thread %s: address %#llx + %#llx\n",
                        name.empty() ? "?" : name.c_str(), static_cast<unsigned long long>(address),
                        static_cast<unsigned long long>(size));
            done.acquire();
        }
    }
    if (command.result) {
        fault_diag.landing_start = DiagClock::now();
        // RunCommand skips the CPU marking when it leaves a result, so the write flag is handed on
        // here.
        CompleteAsyncReadback(command.result, address, size, write);
        fault_diag.landing_end = DiagClock::now();
        bool dirty = false;
        if (options.dirty_retry) {
            // `dirty` is read under `pending_mutex`, the lock that guards the shared readback
            // state.
            std::scoped_lock lock{pending_mutex};
            dirty = command.result->dirty;
        }
        if (dirty) {
            static std::atomic<u32> retries{0};
            const u32 count = retries.fetch_add(1, std::memory_order_relaxed) + 1;
            if (Printable(count, 64)) {
                std::printf("fh3: dirty async readback read again: %u\n", count);
            }
            // The repeat passes fault as false, which makes it synchronous. It therefore has no
            // result and cannot come back dirty, so the recursion goes one level deep.
            ReadMemory(address, size, write, false, false);
        }
    }
    Recycle(std::move(command.result));
    if (log_value) {
        diag.LogValue(*cache.memory, address, async);
    }
    diag.Report(fault_diag);
}

// The tests run from hard to soft. Inline calls and a disabled option are synchronous, as are
// compute windows when that option is set. An address outside `sync_ranges` is then asynchronous,
// and one inside stays synchronous unless the adaptive mode allows otherwise.
bool Readbacks::DecideAsync(u64 address, bool inline_call) {
    if (inline_call || !options.async) {
        return false;
    }
    // The shift numbers windows of 512 KiB: address 0x180000 gives window 3.
    if (cache.options.readback_acb_sync && cache.IsAcbWindow(address >> 19)) {
        static std::atomic<u32> acb_sync{0};
        const u32 count = acb_sync.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count <= 3 || count % 1024 == 0) {
            std::printf("fh3: async compute window read synchronously: %u\n", count);
        }
        return false;
    }
    if (!InAddressRanges(options.sync_ranges, address)) {
        return true;
    }
    if (!options.sync_adaptive) {
        return false;
    }
    return adaptive.Allows(static_cast<s64>(SteadyNs()), ZarnStats::flip_seq.load(),
                           ZarnStats::flip_ring);
}

// Does the GPU-facing part of a readback: prepares shared state, picks the windows, downloads
// them, then marks a written range for the CPU. It leaves either landed bytes or a `result` for
// ReadMemory to complete.
void Readbacks::RunCommand(Command& c) {
    ++ZarnStats::flush_count;
    // Zero stands for statistics being off, and the later clock reads for them test it.
    const u64 start_ns = ZarnStats::enabled ? SteadyNs() : 0;
    // The command locks and writes lines the faulting thread wrote last;
    // asked for together here, their transfers overlap, where each locked
    // step would otherwise wait for its own in turn.
    Common::PrefetchForWrite(&cache.ranges_mutex);
    Common::PrefetchForWrite(&cache.gpu_modified_ranges);
    cache.memory_tracker->PrefetchDownload(c.address);
    Common::PrefetchForWrite(&pending_mutex);
    Common::PrefetchForWrite(&pending);
    Common::PrefetchForWrite(&spare);
    // A relaxed load is enough because the pointer is only used as a prefetch address and is never
    // dereferenced; a stale one costs a useless hint.
    if (const AsyncReadback* next = next_spare.load(std::memory_order_relaxed)) {
        // The front an asynchronous command fills: two lines.
        Common::PrefetchForWrite(next);
        Common::PrefetchForWrite(reinterpret_cast<const char*>(next) + 64);
    }
    if (c.diag) {
        c.diag->command_start = DiagClock::now();
    }
    // Set up by the first command that finds the fast path unready. The release store comes last,
    // so a thread that sees `fast_ready` with an acquire load also sees the staging memory and the
    // filled slot list.
    if (options.done_fast && !fast_ready.load(std::memory_order_acquire)) {
        std::scoped_lock lock{fast_mutex};
        fast_staging =
            cache.staging.Request(FastSlots * WindowSize, MemoryType::HostCached, 0, true);
        for (s32 slot = FastSlots - 1; slot >= 0; --slot) {
            free_fast_slots.push_back(slot);
        }
        fast_ready.store(true, std::memory_order_release);
    }
    RasterizerInterface* rasterizer = cache.page_manager.Rasterizer();
    if (c.async && options.async_drain && rasterizer) {
        static std::atomic<u32> drains{0};
        const u32 count = drains.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count <= 2 || count % 4096 == 0) {
            std::printf("fh3: async readback drains: %u\n", count);
        }
        // Stage B runs what has been posted to it before the write ticks and ranges are looked up
        // below, so the download takes account of that work.
        rasterizer->DrainDrawPipe();
    }
    u64 wait_ns = 0, download_ns = 0, download_end = 0;
    // Without a wait the window's lookup counts to the download: a clock
    // read between them cost more than the lookup.
    u64 download_start = start_ns;
    if (options.all) {
        // This mode ignores the requested range. It sets no result even for an asynchronous
        // command, so the caller has nothing to land, and the CPU marking below still happens for
        // a write.
        WaitAsyncReadbacks(0, 0);
        DownloadAllGpuModified();
    } else {
        const u32 bs = cache.geometry.block_shift;
        // Relies on a size above zero, which ReadMemory has checked; zero would give the byte
        // before the range.
        const u64 last_byte = c.address + c.size - 1;
        const Arena* arena = cache.space->ArenaOfBlock(c.address >> bs);
        // Inline room for the requested window and sixteen hot ones.
        Common::SmallVector<DownloadWindow, 17> windows;
        // Both ends must lie in the same arena and it must have a buffer. Otherwise `windows`
        // stays empty and nothing is downloaded, though a write is still marked.
        if (arena && arena == cache.space->ArenaOfBlock(last_byte >> bs) && arena->buffer) {
            const u64 window = c.address & ~(WindowSize - 1);
            Vulkan::Semaphore& semaphore = cache.scheduler.GetSemaphore();
            const u64 tick = cache.notes.LastWriteTick(window, 1);
            // Only the traced line tells a write in flight from a done one:
            // the downloads below read the GPU's counter themselves when
            // they must wait, and a command spares the driver call.
            if (diag.Options().trace && tick != ~u64{0} && semaphore.KnownTick() < tick) {
                semaphore.Refresh();
            }
            diag.ClassifyFault(
                window,
                {tick == ~u64{0} ? 0 : tick, semaphore.CurrentTick(), semaphore.KnownTick()},
                cache.frame.load(std::memory_order_relaxed));
            const u64 start = std::max(arena->base, window);
            // A whole window is fetched, and more if the request runs on: one that starts 8 bytes
            // before the window's end and takes 32 moves the end 24 bytes further. The arena's
            // bounds then cut both sides, as the buffer holds nothing beyond them.
            const u64 end = std::min(arena->base + arena->size,
                                     std::max(start + WindowSize, c.address + c.size));
            windows.push_back({arena->buffer, start, end - start});
            if (options.hot) {
                Common::SmallVector<u64, 16> hot;
                cache.NoteHotWindow(start, hot);
                ++ZarnStats::fh3_readback_hot;
                // Other hot windows join this download when they hold GPU-written pages, so one
                // submission and one wait can serve them too. Each is cut to its own arena, which
                // may begin or end inside the window.
                for (const u64 h : hot) {
                    const Arena* other = cache.space->ArenaOfBlock(h >> bs);
                    if (!other || !other->buffer) {
                        continue;
                    }
                    const u64 lo = std::max(h, other->base);
                    const u64 hi = std::min(h + WindowSize, other->base + other->size);
                    if (lo < hi && cache.memory_tracker->IsRegionGpuModified(lo, hi - lo)) {
                        windows.push_back({other->buffer, lo, hi - lo});
                        ++ZarnStats::fh3_readback_hot_windows;
                    }
                }
            }
            // Nothing pending is nothing to wait for, and no clock to read:
            // a command's own clock reads are a good part of its time.
            if (pending_count.load(std::memory_order_acquire) != 0 ||
                to_free_count.load(std::memory_order_acquire) != 0) {
                const u64 wait_start = start_ns ? SteadyNs() : 0;
                for (const DownloadWindow& w : windows) {
                    WaitAsyncReadbacks(w.address, w.address + w.size);
                }
                // Restarting the download's clock here keeps the wait out of the download time;
                // the two are counted apart.
                download_start = start_ns ? SteadyNs() : 0;
                wait_ns = download_start - wait_start;
            }
        }
        if (!windows.empty() && c.async) {
            // Level 1 drains stage B and waits for host copies before the asynchronous copy is
            // made; level 2 also has the queued image readbacks processed.
            if (options.host_copies >= 1 && rasterizer) {
                rasterizer->DrainDrawPipe();
                cache.scheduler.WaitHostCopies();
                if (options.host_copies >= 2) {
                    rasterizer->ProcessDownloadImages();
                }
            }
            c.result = DownloadWindowsAsync(windows);
        } else if (windows.size() == 1) {
            DownloadMemory(windows[0].arena, windows[0].address, windows[0].size);
        } else if (!windows.empty()) {
            DownloadWindows(windows);
        }
        download_end = start_ns ? SteadyNs() : 0;
        download_ns = download_end - download_start;
    }
    // Marking follows the download, so the GPU's bytes are in place before the range counts as
    // CPU-written. With a result pending they are not, and ReadMemory passes the write flag to
    // CompleteAsyncReadback instead.
    if (!c.result && c.write) {
        MarkCpu(c.address, c.size);
        // Zero makes the statistics below read the clock again, so the marking counts towards the
        // command.
        download_end = 0;
    }
    if (start_ns) {
        // The download's end is the command's unless marking came between.
        ZarnStats::flush_ns += (download_end ? download_end : SteadyNs()) - start_ns;
        if (wait_ns) {
            ZarnStats::flush_wait_ns += wait_ns;
        }
        ZarnStats::flush_download_ns += download_ns;
    }
    if (c.diag) {
        c.diag->command_end = DiagClock::now();
    }
}

// Cuts the tracker's page runs down to the exact GPU-written bytes and packs these from `offset`
// on. With the arena at 0x10000 and offset 0, ranges [0x10010, 0x10050) and [0x10100, 0x10104)
// become copies 0x10 to 0 and 0x100 to 0x40, and 0x80 is returned. The caller must hold the ranges
// lock.
u64 Readbacks::Collect(const Buffer* arena, u64 address, u64 size,
                       std::vector<vk::BufferCopy>& copies, u64 offset, bool remove) {
    const u64 base = arena->CpuAddr();
    RangeSet& ranges = cache.gpu_modified_ranges;
    cache.memory_tracker->ForEachDownloadRange(address, size, [&](u64 run, u64 bytes) {
        ranges.ForEachIn(run, run + bytes, [&](u64 lo, u64 hi) {
            copies.push_back({lo - base, offset, hi - lo});
            offset += Align64(hi - lo);
        });
        // Subtracted only after the walk, which iterates the same set. With the ranges gone,
        // GPU-written bytes that UnmarkClean still finds were not part of this download.
        if (remove) {
            ranges.Subtract(run, run + bytes);
        }
    });
    return offset;
}

// Returns whether the whole range could be written. The prepared-draw bookkeeping is told of the
// range either way.
bool Readbacks::LandBytes(u64 address, const u8* source, u64 size) {
    const bool whole = cache.memory->TryWriteBacking(address, source, size);
    if (cache.options.prep_trust_a1) {
        if (RasterizerInterface* rasterizer = cache.page_manager.Rasterizer()) {
            rasterizer->SrtNoteReadback(address, size);
        }
    }
    return whole;
}

// Adding the arena's address undoes the subtraction in Collect. `source` must point at this copy's
// own bytes, not at the start of the staging memory.
void Readbacks::Land(const Buffer* arena, const vk::BufferCopy& copy, const u8* source) {
    const u64 address = arena->CpuAddr() + copy.srcOffset;
    ZarnWriteLog::NoteDownload(address, source, copy.size);
    LandBytes(address, source, copy.size);
}

void Readbacks::UnmarkClean(u64 address, u64 size) {
    // A write bound while the copies ran keeps its pages watched: only pages
    // whose GPU-written bytes all came back lose the mark.
    const RangeSet& ranges = cache.gpu_modified_ranges;
    const u64 end = address + size;
    // Start of the open run of clean pages, all ones when there is none. For 0x1000 to 0x4000 with
    // bytes left in page 0x2000, the calls cover [0x1000, 0x2000) and [0x3000, 0x4000).
    u64 run = ~u64{0};
    for (u64 page = address & ~(PageSize - 1); page < end; page += PageSize) {
        if (!ranges.Intersects(page, page + PageSize)) {
            // The first page may begin before `address`; the run must not reach back past the
            // range that was asked for.
            run = run == ~u64{0} ? std::max(page, address) : run;
        } else if (run != ~u64{0}) {
            cache.memory_tracker->UnmarkRegionAsGpuModified(run, page - run, false);
            run = ~u64{0};
        }
    }
    if (run != ~u64{0}) {
        cache.memory_tracker->UnmarkRegionAsGpuModified(run, end - run, false);
    }
}

// Splits the range so that no call to the tracker crosses a region boundary. A range of 0x20 bytes
// starting 0x10 before a boundary gives two calls of 0x10. A start exactly on a boundary takes the
// next one as its limit, so the loop moves forward each time.
void Readbacks::MarkCpu(u64 address, u64 size) {
    if (size == 0) {
        return;
    }
    const u64 end = address + size;
    for (u64 at = address; at < end;) {
        const u64 next = std::min(end, ((at >> RegionShift) + 1) << RegionShift);
        cache.memory_tracker->MarkRegionAsCpuModified(at, next - at);
        at = next;
    }
}

// Vulkan allows buffer copies only outside a render pass, so rendering ends first. The lambda owns
// its list of copies and does not depend on the caller's span staying alive. `copies` must not be
// empty, as Vulkan asks for at least one region; the download functions here drop windows that
// have none.
void Readbacks::RecordCopy(const Buffer* arena, vk::Buffer staging_buffer,
                           std::span<const vk::BufferCopy> copies) {
    cache.scheduler.EndRendering();
    cache.runtime.FlushBarriers();
    cache.scheduler.Record([src = arena->Handle(), dst = staging_buffer,
                            list = std::vector<vk::BufferCopy>(copies.begin(), copies.end())](
                               vk::CommandBuffer cmdbuf) {
        // Makes earlier writes from any stage visible to the copy; the barrier after it makes the
        // copied bytes visible to the host.
        const vk::MemoryBarrier2 before{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
        cmdbuf.copyBuffer(src, dst, list);
        const vk::MemoryBarrier2 after{
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
    });
}

bool Readbacks::ReadableInPlace(std::span<const Collected> windows, u64 tick) const {
    // Only a submitted tick whose submission ends with the host barrier: an
    // unknown tick, or writes still in the open command buffer, take the copy.
    // The fast switch asks for the side submission instead.
    const Vulkan::Scheduler& scheduler = cache.scheduler;
    const u64 barrier_from = scheduler.HostReadBarrierFrom();
    // With barriers from tick 10 and 15 still being recorded, ticks 10 to 14 qualify.
    if (options.fast || tick == ~u64{0} || barrier_from == ~u64{0} || tick < barrier_from ||
        tick >= scheduler.CurrentTick()) {
        return false;
    }
    for (const Collected& w : windows) {
        const std::span<u8> mapped = w.arena->Mapped();
        for (const vk::BufferCopy& copy : w.copies) {
            // Written without adding offset and size, so it cannot wrap. An arena that is not
            // mapped has an empty span and fails here.
            if (copy.srcOffset > mapped.size() || copy.size > mapped.size() - copy.srcOffset) {
                return false;
            }
        }
    }
    return true;
}

// Reads the arena's mapped memory directly, with no staging and no copy. False means nothing was
// touched and the caller must take another way.
bool Readbacks::MappedDownload(std::span<const Collected> windows, u64 tick) {
    if (!ReadableInPlace(windows, tick)) {
        return false;
    }
    Vulkan::Scheduler& scheduler = cache.scheduler;
    Vulkan::Semaphore& semaphore = scheduler.GetSemaphore();
    // The cheapest test comes first: the remembered tick, then a fresh look at the GPU's counter,
    // and a blocking wait only if that is still behind.
    if (semaphore.KnownTick() < tick) {
        semaphore.Refresh();
        if (semaphore.KnownTick() < tick) {
            scheduler.Wait(tick);
        }
    }
    for (const Collected& w : windows) {
        const u8* base = w.arena->Mapped().data();
        for (const vk::BufferCopy& copy : w.copies) {
            // Non-coherent memory shows the device's writes only after this.
            w.arena->Invalidate(copy.srcOffset, copy.size);
            Land(w.arena, copy, base + copy.srcOffset);
        }
    }
    for (const Collected& w : windows) {
        UnmarkClean(w.address, w.size);
    }
    return true;
}

// Tries three ways in order of cost: reading in place, a side submission, then a copy in the main
// command stream with a full finish. The copies' `dstOffset` values must still count from zero on
// entry, as Collect leaves them.
void Readbacks::SyncDownload(std::span<Collected> windows, u64 tick) {
    if (MappedDownload(windows, tick)) {
        return;
    }
    u64 total = 0;
    for (const Collected& w : windows) {
        for (const vk::BufferCopy& copy : w.copies) {
            total = std::max(total, copy.dstOffset + Align64(copy.size));
        }
    }
    const Vulkan::StagingBufferRef ref = ReadbackStaging(total, false);
    // Collect has already taken these bytes out of the GPU-written set. The marks are dropped as
    // well, so that set and tracker agree; guest memory keeps what it held.
    if (!ref.buffer) {
        for (const Collected& w : windows) {
            UnmarkClean(w.address, w.size);
        }
        return;
    }
    std::vector<SideCopies> side;
    for (Collected& w : windows) {
        for (vk::BufferCopy& copy : w.copies) {
            // Moves the offset from the request to the whole staging buffer, which the GPU copy
            // needs. `mapped_data` already points at the request, so the landing below subtracts
            // it again.
            copy.dstOffset += ref.offset;
        }
        side.push_back({w.arena, w.copies});
    }
    if (!SideDownload(side, ref, tick)) {
        for (const Collected& w : windows) {
            RecordCopy(w.arena, ref.buffer->Handle(), w.copies);
        }
        // Counted before the wait, as the side waits are.
        if (options.fast) {
            ++ZarnStats::fh3_rb_full;
        }
        cache.scheduler.Finish();
    }
    // The staging pool's memory is host-coherent: nothing to invalidate.
    for (const Collected& w : windows) {
        for (const vk::BufferCopy& copy : w.copies) {
            Land(w.arena, copy, ref.mapped_data + (copy.dstOffset - ref.offset));
        }
    }
    for (const Collected& w : windows) {
        UnmarkClean(w.address, w.size);
    }
}

// When the first request fails, finishing the GPU's work gives staging memory in use a chance to
// come free before the second. The result may still have no buffer, so callers must check it.
Vulkan::StagingBufferRef Readbacks::ReadbackStaging(u64 bytes, bool hold) {
    Vulkan::StagingBufferRef ref =
        cache.staging.TryRequest(bytes, MemoryType::HostCached, 0, false, hold);
    if (!ref.buffer) {
        cache.scheduler.Finish();
        ref = cache.staging.TryRequest(bytes, MemoryType::HostCached, 0, false, hold);
    }
    if (!ref.buffer) {
        static std::atomic<u32> reported{0};
        if (reported.fetch_add(1, std::memory_order_relaxed) < 16) {
            LOG_ERROR(Render,
                      "Readback of {:#x} bytes skipped: device memory holds no staging for it",
                      bytes);
        }
    }
    return ref;
}

void Readbacks::DownloadMemory(const Buffer* arena, u64 address, u64 size) {
    const DownloadWindow window{arena, address, size};
    DownloadWindows({&window, 1});
}

// Gathers several windows into one staging request and one wait. The ranges lock is held until
// SyncDownload returns, so taking the bytes out of the set and the later check in UnmarkClean fall
// under the same lock.
void Readbacks::DownloadWindows(std::span<const DownloadWindow> windows) {
    const auto lock = cache.RangesLock();
    std::vector<Collected> collected;
    u64 offset = 0;
    u64 tick = 0;
    for (const DownloadWindow& w : windows) {
        Collected c{w.arena, w.address, w.size, {}};
        offset = Collect(w.arena, w.address, w.size, c.copies, offset, true);
        const u64 last = cache.notes.LastWriteTick(w.address, w.size);
        // Keeps the latest write over all windows, with unknown winning over any number: 7 and 12
        // give 12, 7 and unknown give unknown, which rules out reading in place.
        tick = (tick == ~u64{0} || last == ~u64{0}) ? ~u64{0} : std::max(tick, last);
        // A window without copies is dropped, and so its page marks are left as they are.
        if (!c.copies.empty()) {
            collected.push_back(std::move(c));
        }
    }
    if (collected.empty()) {
        return;
    }
    SyncDownload(collected, tick);
}

// Fetches the GPU-written bytes of each arena that has a buffer. It goes straight to recorded
// copies, without trying the mapped or side ways.
void Readbacks::DownloadAllGpuModified() {
    const auto lock = cache.RangesLock();
    std::vector<Collected> collected;
    u64 offset = 0;
    for (const Arena* arena : cache.space->Arenas()) {
        if (!arena->buffer) {
            continue;
        }
        Collected c{arena->buffer, arena->base, arena->size, {}};
        offset = Collect(arena->buffer, arena->base, arena->size, c.copies, offset, true);
        if (!c.copies.empty()) {
            collected.push_back(std::move(c));
        }
    }
    if (collected.empty()) {
        return;
    }
    ++ZarnStats::fh3_readback_all;
    ZarnStats::fh3_readback_all_bytes += offset;
    // After the loop `offset` is the padded total of all copies, which is just the staging size
    // needed.
    const Vulkan::StagingBufferRef ref = ReadbackStaging(offset, false);
    if (!ref.buffer) {
        for (const Collected& c : collected) {
            UnmarkClean(c.address, c.size);
        }
        return;
    }
    for (Collected& c : collected) {
        for (vk::BufferCopy& copy : c.copies) {
            copy.dstOffset += ref.offset;
        }
        RecordCopy(c.arena, ref.buffer->Handle(), c.copies);
    }
    // One finish covers the copies of all arenas; landing may start only after it, since the
    // staging memory is not filled before.
    cache.scheduler.Finish();
    for (const Collected& c : collected) {
        for (const vk::BufferCopy& copy : c.copies) {
            Land(c.arena, copy, ref.mapped_data + (copy.dstOffset - ref.offset));
        }
        UnmarkClean(c.address, c.size);
    }
}

} // namespace VideoCore
