// Asynchronous and done-window readbacks, and what GPU writes do to pending
// ones.
#include <algorithm>
#include <thread>

#include "common/log.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/readback.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/scheduler.h"

namespace VideoCore {

namespace {

// Both ranges are half-open, so ranges that only touch do not meet: a window at 0x80000 of size
// 0x80000 ends at 0x100000, and a query with lo = 0x100000 misses it. One shared byte in any of
// the windows is enough. The windows are tested, not the copies, so bytes the GPU never wrote
// count too.
bool Meets(const AsyncReadback& readback, u64 lo, u64 hi) {
    return std::any_of(
        readback.windows.begin(), readback.windows.end(),
        [lo, hi](const DownloadWindow& w) { return w.address < hi && lo < w.address + w.size; });
}

u64 NowNs() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(DiagClock::now().time_since_epoch())
            .count());
}

} // namespace

// Takes a spare under the lock, or allocates after the lock is released, so that threads needing
// pending_mutex do not wait on the allocator.
std::shared_ptr<AsyncReadback> Readbacks::NewAsyncReadback() {
    {
        std::scoped_lock lock{pending_mutex};
        if (spare_count != 0) return NewAsyncReadbackLocked();
    }
    return std::make_shared<AsyncReadback>();
}

// Spares form a stack: the one put back last is taken first. next_spare is moved on to the new
// top, or to null when this was the last, because the pointer it held now belongs to the caller.
std::shared_ptr<AsyncReadback> Readbacks::NewAsyncReadbackLocked() {
    if (spare_count == 0) return std::make_shared<AsyncReadback>();
    std::shared_ptr<AsyncReadback> readback = std::move(spare[--spare_count]);
    next_spare.store(spare_count != 0 ? spare[spare_count - 1].get() : nullptr,
                     std::memory_order_relaxed);
    // The front is the taker's to clear: the command fills it next, and a
    // line the thread that let it go had only read costs the command less.
    AsyncReadback& rb = *readback;
    rb.tick = 0;
    rb.copies.clear();
    rb.side_slot = -1;
    rb.fast_slot = -1;
    rb.windows.clear();
    return readback;
}

// Takes the caller's pointer and always leaves it empty. The readback must already be out of the
// pending list and its staging handed back, since clearing the reference here frees nothing in the
// pool. With eight spares already kept, the readback is simply destroyed.
void Readbacks::Recycle(std::shared_ptr<AsyncReadback>&& readback) {
    // Another holder (a thread waiting for it to land) may still read it.
    if (!readback || readback.use_count() != 1) {
        readback.reset();
        return;
    }
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer models no fences: its builds take fresh ones.
    readback.reset();
    return;
#else
    // The last other holder's reads happen before the reuse's writes.
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    AsyncReadback& rb = *readback;
    rb.staging = {};
    rb.dirty = false;
    rb.labels.clear();
    rb.done.store(false, std::memory_order_relaxed);
    rb.verify_staging = {};
    rb.gfx_tick = 0;
    rb.verify = false;
    rb.wait_gfx = false;
    std::scoped_lock lock{pending_mutex};
    if (spare_count < SpareReadbacks) {
        next_spare.store(readback.get(), std::memory_order_relaxed);
        spare[spare_count++] = std::move(readback);
    }
    readback.reset();
}

// Moves the GPU-written bytes of the windows out of the ranges and into one pending readback, by
// one of three routes: read in place, copied on the side queue, or copied in the scheduler's own
// command buffer. Returns null when nothing was written there or no staging could be had.
// Otherwise the caller must see that CompleteAsyncReadback runs, or threads in WaitAsyncReadbacks
// never wake.
std::shared_ptr<AsyncReadback>
Readbacks::DownloadWindowsAsync(std::span<const DownloadWindow> windows) {
    // Held to the end, so the bytes leaving the ranges and the readback entering the pending list
    // look like one step to anyone who checks the ranges first, as IsGpuWritten does.
    const auto lock = cache.RangesLock();
    // Kept from command to command, with their lists' storage.
    if (async_groups.size() < windows.size()) {
        async_groups.resize(windows.size());
    }
    const std::span<Collected> groups{async_groups.data(), windows.size()};
    u64 total = 0;
    u64 tick = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const DownloadWindow& w = windows[i];
        Collected& group = groups[i];
        group.arena = w.arena;
        group.address = w.address;
        group.size = w.size;
        group.copies.clear();
        // total goes in as the start offset and comes back as the end, so the windows' bytes lie
        // one after another in a single staging buffer: if the first window yields 0x300 bytes,
        // the second starts at 0x300.
        total = Collect(w.arena, w.address, w.size, group.copies, total, true);
        const u64 last = cache.notes.LastWriteTick(w.address, w.size);
        // One wait has to cover all windows, so the latest tick wins: 40 and 57 give 57. Once any
        // window reports ~0, the result stays ~0.
        tick = (tick == ~u64{0} || last == ~u64{0}) ? ~u64{0} : std::max(tick, last);
    }
    if (total == 0) {
        return {};
    }
    // Writes already submitted to host-visible arenas need no copy and no
    // submission: the faulting thread waits for their tick and reads them in
    // place. A write bound over the windows meanwhile marks the readback
    // dirty and keeps its pages watched, as it does for a staged copy. A
    // side queue keeps its own copies, whose switches wait, verify or sleep.
    if (!HasSideQueue() && ReadableInPlace(groups, tick)) {
        std::size_t count = 0;
        for (const Collected& group : groups) {
            count += group.copies.size();
        }
        for (const Collected& group : groups) {
            for (const vk::BufferCopy& copy : group.copies) {
                ZarnWriteLog::ClobberSnap(group.arena->Mapped().data() + copy.srcOffset,
                                          group.arena->CpuAddr() + copy.srcOffset, copy.size);
            }
        }
        // One hold of the pending lock takes a spare readback, fills it and
        // queues it: the fill is a few short appends, and a second hold cost
        // the command another lock and the lines a faulting thread had.
        std::shared_ptr<AsyncReadback> readback;
        {
            std::scoped_lock pending_lock{pending_mutex};
            readback = NewAsyncReadbackLocked();
            readback->copies.reserve(count);
            for (const Collected& group : groups) {
                for (const vk::BufferCopy& copy : group.copies) {
                    const u64 guest = group.arena->CpuAddr() + copy.srcOffset;
                    // The offset here is into the arena, not into staging, and the non-null source
                    // tells CompleteAsyncReadback so. The readback keeps an empty staging
                    // reference, which is why completion checks for a buffer before queueing one
                    // to be freed.
                    readback->copies.push_back({guest, copy.srcOffset, copy.size, group.arena});
                }
            }
            for (const DownloadWindow& w : windows) {
                readback->windows.push_back(w);
            }
            readback->tick = tick;
            pending.push_back(readback);
            pending_count.fetch_add(1, std::memory_order_acq_rel);
        }
        ++ZarnStats::fh3_rb_async;
        return readback;
    }
    std::shared_ptr<AsyncReadback> readback = NewAsyncReadback();
    readback->staging = ReadbackStaging(total, true);
    // Collect has already dropped these bytes from the ranges, so the pages must lose their GPU
    // mark here as well. No readback exists that would do it later.
    if (!readback->staging.buffer) {
        for (const DownloadWindow& w : windows) {
            UnmarkClean(w.address, w.size);
        }
        return {};
    }
    std::vector<std::pair<const Buffer*, std::vector<vk::BufferCopy>>> side;
    for (Collected& group : groups) {
        for (vk::BufferCopy& copy : group.copies) {
            const u64 guest = group.arena->CpuAddr() + copy.srcOffset;
            // Two offsets are in play. mapped_data already points at this allocation, so the
            // stored copy keeps the offset relative to it, while the Vulkan copy counts from the
            // start of the buffer and needs staging.offset added. With staging.offset 0x1000 and
            // dstOffset 0x40, the CPU reads mapped_data + 0x40 and the GPU writes at 0x1040. The
            // stored copy must therefore be made before the addition.
            readback->copies.push_back({guest, copy.dstOffset, copy.size});
            ZarnWriteLog::ClobberSnap(readback->staging.mapped_data + copy.dstOffset, guest,
                                      copy.size);
            copy.dstOffset += readback->staging.offset;
        }
        // A window may hold no GPU-written bytes while another does. Vulkan does not allow a
        // buffer copy with zero regions, so such a group is left out.
        if (!group.copies.empty()) {
            side.emplace_back(group.arena, group.copies);
        }
    }
    for (const DownloadWindow& w : windows) {
        readback->windows.push_back(w);
    }
    // When the side queue takes the copy, nothing is recorded on the scheduler and completion
    // waits on the slot's fence. When there is no side queue or it refuses, the same copies are
    // recorded here and the Flush further down submits them.
    const bool side_copy = HasSideQueue() && SideQueueCopy(*readback, side);
    if (!side_copy) {
        for (const auto& [arena, copies] : side) {
            RecordCopy(arena, readback->staging.buffer->Handle(), copies);
        }
    }
    // Read before the Flush below, so it names the submission that carries the copies just
    // recorded and not the one after it.
    readback->tick = cache.scheduler.CurrentTick();
    {
        std::scoped_lock pending_lock{pending_mutex};
        pending.push_back(readback);
        pending_count.fetch_add(1, std::memory_order_acq_rel);
    }
    if (side_copy) {
        static std::atomic<u32> logged{0};
        if (options.log_windows && logged.fetch_add(1, std::memory_order_relaxed) < 400) {
            for (const DownloadWindow& w : readback->windows) {
                std::printf("fh3: side queue window %#llx+%#llx (%zu copies)\n",
                            static_cast<unsigned long long>(w.address),
                            static_cast<unsigned long long>(w.size), readback->copies.size());
            }
        }
        // With the switch set, or a window meeting one of the wait ranges, landing also waits for
        // the render work recorded so far: its tick is noted, then it is flushed so that the tick
        // can complete. Verification flushes and waits on its own, so it skips this step.
        bool wait = options.wait_gfx;
        for (const DownloadWindow& w : readback->windows) {
            if (MeetsAddressRanges(options.wait_ranges, w.address, w.size)) {
                static std::atomic<u32> hits{0};
                const u32 count = hits.fetch_add(1, std::memory_order_relaxed) + 1;
                if (count <= 2 || count % 1024 == 0) {
                    std::printf("fh3: side queue wait range hits: %u\n", count);
                }
                wait = true;
                break;
            }
        }
        if (wait && !options.verify) {
            readback->gfx_tick = cache.scheduler.CurrentTick();
            readback->wait_gfx = true;
            cache.scheduler.Flush();
        }
        if (options.verify) {
            readback->verify_staging = ReadbackStaging(total, true);
        }
        if (options.verify && readback->verify_staging.buffer) {
            // The copies in side already include the first staging's offset, so they are rebased
            // by the difference: from offset 0x1000 to 0x3000 the shift is 0x2000, and 0x1040
            // becomes 0x3040. The second buffer may lie lower, hence the signed arithmetic. The
            // render queue then copies the same bytes again for CompleteAsyncReadback to compare.
            const s64 shift = static_cast<s64>(readback->verify_staging.offset) -
                              static_cast<s64>(readback->staging.offset);
            for (auto& [arena, copies] : side) {
                for (vk::BufferCopy& copy : copies) {
                    copy.dstOffset = static_cast<u64>(static_cast<s64>(copy.dstOffset) + shift);
                }
                RecordCopy(arena, readback->verify_staging.buffer->Handle(), copies);
            }
            readback->gfx_tick = cache.scheduler.CurrentTick();
            readback->verify = true;
            cache.scheduler.Flush();
        }
        ++ZarnStats::fh3_rb_side;
    } else {
        cache.scheduler.Flush();
    }
    ++ZarnStats::fh3_rb_async;
    return readback;
}

// Waits for the copy, lands the bytes in guest memory, then takes the readback off the pending
// list and wakes the waiters. It must run once for each readback and without the ranges or pending
// lock held, as it takes both. The reference passed in must not be an element of pending: the
// erase below would leave it dangling, and the caller's own pointer is what keeps rb alive to the
// end.
void Readbacks::CompleteAsyncReadback(const std::shared_ptr<AsyncReadback>& readback, u64 address,
                                      u64 size, bool write) {
    const u64 start = NowNs();
    AsyncReadback& rb = *readback;
    Vulkan::Semaphore& semaphore = cache.scheduler.GetSemaphore();
    const vk::Device device = cache.instance.GetDevice();
    if (rb.side_slot < 0) {
        semaphore.Wait(rb.tick);
    } else {
        SideSlot& slot = side_slots[static_cast<u32>(rb.side_slot)];
        Vulkan::Check(device.waitForFences(slot.fence, VK_TRUE, ~u64{0}));
        // The fence is reset before the slot is marked free. In the other order, a new user of the
        // slot could submit with a fence that is still signalled, or have its own fence reset.
        device.resetFences(slot.fence);
        {
            std::scoped_lock lock{side_mutex};
            slot.busy = false;
        }
        if (rb.wait_gfx) {
            semaphore.Wait(rb.gfx_tick);
        }
        if (options.sleep_us > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds{options.sleep_us});
        }
        if (rb.verify) {
            semaphore.Wait(rb.gfx_tick);
            u64 differing_bytes = 0, first = 0;
            for (const AsyncReadback::Copy& copy : rb.copies) {
                const u8* a = rb.staging.mapped_data + copy.offset;
                const u8* b = rb.verify_staging.mapped_data + copy.offset;
                for (u64 i = 0; i < copy.size; ++i) {
                    // The short-circuit means only differing bytes bump the counter, and the
                    // post-increment is zero just once, so first keeps the lowest differing
                    // address of the first copy that differs.
                    if (a[i] != b[i] && differing_bytes++ == 0) {
                        first = copy.address + i;
                    }
                }
            }
            bool dirty;
            {
                std::scoped_lock lock{pending_mutex};
                // NoteAsyncWrite sets the flag under pending_mutex, so it is read under it too. It
                // is printed with a difference because a GPU write bound between the two copies
                // can account for one.
                dirty = rb.dirty;
                to_free.push_back(rb.verify_staging);
                to_free_count.fetch_add(1, std::memory_order_acq_rel);
            }
            static std::atomic<u64> checked{0}, differing{0};
            const u64 c = checked.fetch_add(1) + 1;
            if (differing_bytes == 0) {
                if (c <= 2 || c % 1024 == 0) {
                    std::printf("fh3: side queue verify: %llu checked, %llu differing\n",
                                static_cast<unsigned long long>(c),
                                static_cast<unsigned long long>(differing.load()));
                }
            } else {
                const u64 d = differing.fetch_add(1) + 1;
                if (d < 41 || d % 64 == 0) {
                    std::printf("fh3: side queue verify DIFF %llu/%llu: %llu bytes differ, first "
                                "at %#llx, window %#llx+%#llx, dirty %d\n",
                                static_cast<unsigned long long>(d),
                                static_cast<unsigned long long>(c),
                                static_cast<unsigned long long>(differing_bytes),
                                static_cast<unsigned long long>(first),
                                static_cast<unsigned long long>(rb.windows[0].address),
                                static_cast<unsigned long long>(rb.windows[0].size), dirty ? 1 : 0);
                }
            }
        }
    }
    // The staging pool's memory is host-coherent: nothing to invalidate. An
    // arena's may not be, and shows the device's writes only after this.
    const auto source_of = [&rb](const AsyncReadback::Copy& copy) -> const u8* {
        return copy.source ? copy.source->Mapped().data() + copy.offset
                           : rb.staging.mapped_data + copy.offset;
    };
    for (const AsyncReadback::Copy& copy : rb.copies) {
        if (copy.source) {
            copy.source->Invalidate(copy.offset, copy.size);
        }
    }
    if (ZarnWriteLog::ClobberLog()) {
        for (const AsyncReadback::Copy& copy : rb.copies) {
            const u8* landing = source_of(copy);
            ZarnWriteLog::ClobberCheck(landing, copy.address, landing, copy.size,
                                       rb.fast_slot < 0 ? "buffer async" : "buffer fast");
        }
    }
    const auto ranges_lock = cache.RangesLock();
    std::unique_lock pending_lock{pending_mutex, std::defer_lock};
    if (options.label_guard) {
        // Under the pending mutex: a label written now waits until this
        // landing is done and then lands over it.
        pending_lock.lock();
        // Each copy lands in pieces around the labels written since it was queued, as those are
        // newer than the copied bytes. A copy of 0x1000+0x100 with a label at 0x1040+8 lands
        // 0x1000 to 0x1040 and 0x1048 to 0x1100.
        u64 hits = 0;
        for (const AsyncReadback::Copy& copy : rb.copies) {
            const u8* source = source_of(copy);
            const u64 end = copy.address + copy.size;
            std::vector<std::pair<u64, u64>> kept;
            for (const auto& [lo, bytes] : rb.labels) {
                const u64 a = std::max(lo, copy.address), b = std::min(lo + bytes, end);
                if (a < b) {
                    kept.emplace_back(a, b);
                }
            }
            // Labels arrive in the order they were written, while the loop below walks addresses
            // upwards. They may also overlap or repeat, so the position moves by max and never
            // back: after 0x1040 to 0x1050, a label at 0x1044 to 0x1048 leaves it at 0x1050.
            std::sort(kept.begin(), kept.end());
            hits += kept.size();
            ZarnWriteLog::NoteDownload(copy.address, source, copy.size);
            u64 at = copy.address;
            for (const auto& [lo, hi] : kept) {
                if (at < lo) {
                    LandBytes(at, source + (at - copy.address), lo - at);
                }
                at = std::max(at, hi);
            }
            if (at < end) {
                LandBytes(at, source + (at - copy.address), end - at);
            }
        }
        label_hits += hits;
        // Prints when the running total crosses a multiple of 64: going from 60 to 70 prints, from
        // 70 to 100 does not. Both counters are plain integers, touched here under the ranges and
        // pending locks.
        if (hits != 0 && label_hits / 64 != label_hits_printed / 64) {
            std::printf("fh3: async readback label guard: %llu labels kept\n",
                        static_cast<unsigned long long>(label_hits));
            label_hits_printed = label_hits;
        }
    } else {
        for (const AsyncReadback::Copy& copy : rb.copies) {
            const u8* source = source_of(copy);
            ZarnWriteLog::NoteDownload(copy.address, source, copy.size);
            LandBytes(copy.address, source, copy.size);
        }
        // Without the guard the bytes land outside this lock, but the dirty flag and the pending
        // list below still need it.
        pending_lock.lock();
    }
    // A dirty readback has landed its bytes all the same, but a newer GPU write covers part of its
    // windows. The pages therefore keep their GPU mark, and the CPU's write is not recorded
    // either.
    if (!rb.dirty) {
        for (const DownloadWindow& w : rb.windows) {
            UnmarkClean(w.address, w.size);
        }
        if (write) {
            MarkCpu(address, size);
        }
    } else {
        ++ZarnStats::fh3_rb_async_dirty;
    }
    std::erase(pending, readback);
    // A fast readback's staging is only a slice of the shared fast_staging, so its slot number
    // goes back and the buffer is never queued for freeing. Other staging waits in to_free until
    // WaitAsyncReadbacks or ReleaseCompleted hands it to the pool.
    if (rb.fast_slot < 0) {
        if (rb.staging.buffer) {
            to_free.push_back(rb.staging);
            to_free_count.fetch_add(1, std::memory_order_acq_rel);
        }
    } else {
        std::scoped_lock fast_lock{fast_mutex};
        free_fast_slots.push_back(rb.fast_slot);
    }
    pending_count.fetch_sub(1, std::memory_order_acq_rel);
    pending_lock.unlock();
    // Set only after the readback has left the pending list. A thread woken earlier would search
    // the list again, find the same readback and count the overlap twice. The release store pairs
    // with the acquire in the wait, so the waiter sees the landed bytes.
    rb.done.store(true, std::memory_order_release);
    rb.done.notify_all();
    ZarnStats::fh3_rb_async_ns += NowNs() - start;
}

// Waits for one readback at a time and searches again after each, so readbacks queued meanwhile
// are caught as well. It completes nothing itself: another thread must be on its way through
// CompleteAsyncReadback. That call needs the ranges lock, so a caller holding it here would
// deadlock.
void Readbacks::WaitAsyncReadbacks(u64 lo, u64 hi) {
    for (;;) {
        // Both counts must be zero to leave early, because this call also returns the staging of
        // finished readbacks.
        if (pending_count.load(std::memory_order_acquire) == 0 &&
            to_free_count.load(std::memory_order_acquire) == 0) {
            return;
        }
        std::vector<Vulkan::StagingBufferRef> taken;
        std::shared_ptr<AsyncReadback> picked;
        {
            std::scoped_lock lock{pending_mutex};
            taken.swap(to_free);
            for (const auto& readback : pending) {
                if (hi == 0 || Meets(*readback, lo, hi)) {
                    // Copying the pointer keeps the readback alive after the lock is dropped, and
                    // raises the use count so that Recycle will not reuse it while this thread
                    // sleeps on its done flag.
                    picked = readback;
                    break;
                }
            }
        }
        for (const Vulkan::StagingBufferRef& ref : taken) {
            cache.staging.FreeDeferred(ref);
        }
        to_free_count.fetch_sub(static_cast<u32>(taken.size()), std::memory_order_acq_rel);
        if (!picked) {
            return;
        }
        ++ZarnStats::fh3_rb_async_overlap;
        picked->done.wait(false, std::memory_order_acquire);
    }
}

void Readbacks::ReleaseCompleted() {
    if (to_free_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::vector<Vulkan::StagingBufferRef> taken;
    {
        std::scoped_lock lock{pending_mutex};
        taken.swap(to_free);
    }
    for (const Vulkan::StagingBufferRef& ref : taken) {
        cache.staging.FreeDeferred(ref);
    }
    to_free_count.fetch_sub(static_cast<u32>(taken.size()), std::memory_order_acq_rel);
}

// Runs a whole readback on the calling thread through the side queue, with no command. On false it
// has queued nothing and left the ranges as they were, so the caller can take another route; the
// reason code tells which check refused.
bool Readbacks::FastDoneReadback(u64 address, u64 size, bool write) {
    if (!fast_ready.load(std::memory_order_acquire)) {
        SetFastReason(1);
        return false;
    }
    if (!HasSideQueue()) {
        SetFastReason(2);
        return false;
    }
    if (options.all || options.hot) {
        SetFastReason(3);
        return false;
    }
    const u32 bs = cache.geometry.block_shift;
    const Arena* arena = cache.space->ArenaOfBlock(address >> bs);
    if (!arena || !arena->buffer ||
        arena != cache.space->ArenaOfBlock((address + size - 1) >> bs)) {
        SetFastReason(4);
        return false;
    }
    // The window is the aligned 512 KiB around the address, clipped to the arena and stretched if
    // the request runs past it. Address 0x12A000 with size 0x100 gives 0x100000 to 0x180000.
    // Address 0x17FFF0 with size 0x20 gives an end of 0x180010, more than a slot holds, and is
    // refused below.
    const u64 start = std::max(arena->base, address & ~(WindowSize - 1));
    const u64 end =
        std::min(arena->base + arena->size, std::max(start + WindowSize, address + size));
    if (end - start > WindowSize) {
        SetFastReason(5);
        return false;
    }
    s32 slot;
    {
        std::scoped_lock lock{fast_mutex};
        if (free_fast_slots.empty()) {
            SetFastReason(6);
            return false;
        }
        slot = free_fast_slots.back();
        free_fast_slots.pop_back();
    }
    // Every refusal after this point must go through here, or the slot is lost for good. It takes
    // fast_mutex, which the lock order allows inside the ranges and pending locks.
    const auto give_back = [this, slot](u32 reason) {
        std::scoped_lock lock{fast_mutex};
        free_fast_slots.push_back(slot);
        SetFastReason(reason);
        return false;
    };
    auto readback = std::make_shared<AsyncReadback>();
    readback->fast_slot = slot;
    readback->staging = fast_staging;
    // Offset and mapped pointer must move together, since the GPU writes through one and the CPU
    // reads through the other. Slot 3 starts 0x180000 bytes into the shared buffer.
    readback->staging.offset += static_cast<u64>(slot) * WindowSize;
    readback->staging.mapped_data += static_cast<u64>(slot) * WindowSize;
    readback->staging.size = WindowSize;
    readback->windows.push_back({arena->buffer, start, end - start});
    {
        const auto lock = cache.RangesLock();
        if (pending_count.load(std::memory_order_acquire) != 0) {
            std::scoped_lock pending_lock{pending_mutex};
            for (const auto& other : pending) {
                // Bytes of an overlapping pending readback have already left the ranges, so
                // Collect would miss them and this call would return before they land.
                if (Meets(*other, start, end)) {
                    return give_back(7);
                }
            }
        }
        std::vector<vk::BufferCopy> copies;
        // Collected without removal, because the two refusals that follow must leave the ranges
        // intact. The bytes are dropped further down, once the side queue has accepted the copy.
        const u64 total = Collect(arena->buffer, start, end - start, copies, 0, false);
        if (total == 0 || total > WindowSize) {
            return give_back(8);
        }
        for (vk::BufferCopy& copy : copies) {
            const u64 guest = arena->base + copy.srcOffset;
            readback->copies.push_back({guest, copy.dstOffset, copy.size});
            ZarnWriteLog::ClobberSnap(readback->staging.mapped_data + copy.dstOffset, guest,
                                      copy.size);
            copy.dstOffset += readback->staging.offset;
        }
        const std::pair<const Buffer*, std::vector<vk::BufferCopy>> group{arena->buffer, copies};
        if (!SideQueueCopy(*readback, {&group, 1})) {
            return give_back(9);
        }
        Vulkan::Semaphore& semaphore = cache.scheduler.GetSemaphore();
        const u64 window = address & ~(WindowSize - 1);
        const u64 tick = cache.notes.LastWriteTick(window, 1);
        diag.ClassifyFault(
            window, {tick == ~u64{0} ? 0 : tick, semaphore.CurrentTick(), semaphore.KnownTick()},
            cache.frame.load(std::memory_order_relaxed));
        cache.memory_tracker->ForEachDownloadRange(start, end - start, [&](u64 run, u64 bytes) {
            cache.gpu_modified_ranges.Subtract(run, run + bytes);
        });
        readback->tick = cache.scheduler.CurrentTick();
        std::scoped_lock pending_lock{pending_mutex};
        pending.push_back(readback);
        pending_count.fetch_add(1, std::memory_order_acq_rel);
    }
    ++ZarnStats::fh3_rb_side;
    ++ZarnStats::fh3_rb_async;
    static std::atomic<u32> fast_count{0};
    const u32 count = fast_count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count <= 2 || count % 4096 == 0) {
        std::printf("fh3: done-window readbacks on the faulting thread: %u\n", count);
    }
    // Called after the block above has released the ranges and pending locks, both of which it
    // takes again.
    CompleteAsyncReadback(readback, address, size, write);
    SetFastReason(10);
    return true;
}

// Marks every pending readback whose windows meet the write, even where no copied byte is touched.
// The flag is not taken back: it holds until the readback lands.
void Readbacks::NoteAsyncWrite(u64 address, u64 size) {
    if (pending_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{pending_mutex};
    for (const auto& readback : pending) {
        if (Meets(*readback, address, address + size)) {
            readback->dirty = true;
        }
    }
}

// The pending lock is released inside NoteAsyncWrite before the leaf lock is taken. Nesting them
// here would turn round the lock order, which puts the leaf mutex first.
void Readbacks::NoteBoundWrite(u64 address, u64 size) {
    NoteAsyncWrite(address, size);
    if (leaf_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{leaf_mutex};
    for (LeafDownload& leaf : leaves) {
        if (leaf.address < address + size && address < leaf.address + leaf.size) {
            leaf.dirty = true;
        }
    }
}

// Compares with the copies rather than the windows, as only copied bytes can overwrite a label.
// The whole label is stored once for each readback, even if it spans several copies; landing clips
// it to each of them.
void Readbacks::NoteLabelWrite(u64 address, u64 size) {
    if (!options.label_guard || pending_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{pending_mutex};
    for (const auto& readback : pending) {
        for (const AsyncReadback::Copy& copy : readback->copies) {
            if (copy.address < address + size && address < copy.address + copy.size) {
                readback->labels.emplace_back(address, size);
                break;
            }
        }
    }
}

// The ranges are checked before the pending list because bytes move from the first to the second
// under the ranges lock; the other order could miss them in between. Pending readbacks answer for
// their whole windows, so true may also come back for bytes the GPU did not write.
bool Readbacks::IsGpuWritten(u64 address, u64 size) const {
    if (size != 0) {
        const auto lock = cache.RangesLock();
        if (cache.gpu_modified_ranges.Intersects(address, address + size)) {
            return true;
        }
    }
    if (pending_count.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::scoped_lock lock{pending_mutex};
    return std::any_of(pending.begin(), pending.end(), [&](const auto& readback) {
        return Meets(*readback, address, address + size);
    });
}

// The pointer is either a literal or this thread's own buffer, which the next call on the same
// thread overwrites. Outside the written ranges the answer rests on whether anything at all is
// pending, not on whether it meets this address.
const char* Readbacks::DescribeGpuWritten(u64 address, u64 size) const {
    const auto lock = cache.RangesLock();
    if (!cache.gpu_modified_ranges.Intersects(address, address + size)) {
        return pending_count.load(std::memory_order_acquire) != 0 ? "async readback (or image)"
                                                                  : "image readback";
    }
    thread_local char text[256];
    DescribePageRanges(cache.gpu_modified_ranges, address, text);
    return text;
}

std::string Readbacks::DescribeGpuRanges(u64 address, u64 size) const {
    const auto lock = cache.RangesLock();
    return DescribeRanges(cache.gpu_modified_ranges, address, size);
}

} // namespace VideoCore
