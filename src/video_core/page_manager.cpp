/*
 * Keeps watcher counts and host page protection in step, and routes access faults on counted pages
 * to the rasterizer. Watcher updates meet in one routine that changes counts under page-group
 * locks and sets the host protection before letting the locks go. Leaves of counts must exist
 * beforehand, because that routine passes over missing ones. Faults enter through a static
 * handler, which pins the live instance, ignores pages without counts, stops endless retries and
 * hands the rest on. Teardown clears the published instance and then waits for the handlers still
 * using it.
 */
#include "video_core/page_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/assert.h"
#include "common/env.h"
#include "common/fault_context.h"
#include "common/log.h"
#include "common/stats.h"
#include "core/emulator_settings.h"
#include "core/memory.h"
#include "core/signal_dispatch.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/services.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager_impl.h"

namespace VideoCore {

namespace {

// Splits a page number: `page & LeafMask` is the index within a leaf and `(page | LeafMask) + 1`
// the first page of the next leaf. Both need PageTableLeafEntries to be a power of two.
constexpr u64 LeafMask = PageTableLeafEntries - 1;
// Faults in a row at one address on pages whose counts allow the access:
// after this many the fault goes on to the runtime's report.
constexpr u32 RepeatedFaultLimit = 1000;

// The end of the page's lock group, or `end` when that comes first.
u64 GroupEnd(u64 page, u64 end) {
    // The result is above `page` whenever `end` is, so loops that step by it advance. If a group
    // had 8 pages, page 13 would give 16, or 15 with `end` at 15.
    return std::min(end, (page | (PageLockLeaf::GroupPages - 1)) + 1);
}

// None leaves that count alone. A page with None for both still goes through Apply and can be
// taken into a run of protection.
struct PageOps {
    PageOp write = PageOp::None;
    PageOp read = PageOp::None;
};

// A count of zero marks the guard as empty, so a fault at address 0 is not mistaken for a repeat.
struct RepeatGuard {
    u64 address = 0;
    u32 count = 0;
};
// One per thread: faults on other threads neither break nor lengthen a thread's row, and no lock
// is needed in the handler.
thread_local RepeatGuard repeat_guard;

// Uses the steady clock, since only differences are taken and a change of the wall clock must not
// distort them.
u64 NowNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

const char* PermissionName(Core::MemoryPermission permission) {
    switch (permission) {
    case Core::MemoryPermission::None:
        return "no access";
    case Core::MemoryPermission::Read:
        return "read only";
    case Core::MemoryPermission::Write:
        return "write only";
    case Core::MemoryPermission::ReadWrite:
        return "read and write";
    }
    return "?";
}

} // namespace

std::atomic<PageManager::Impl*> PageManager::Impl::instance{nullptr};
std::atomic<u32> PageManager::Impl::users{0};

PageManagerOptions ReadPageManagerOptions() {
    PageManagerOptions options;
    options.srt_backing = !Common::EnvBeginsWith("ZARN_SRT_BACKING", '0');
    if (const char* mode = std::getenv("ZARN_SRT_MODE")) {
        // Base 0 takes the base from the prefix: 0x6 is hexadecimal and 010 is octal 8. Text that
        // is no number gives 0, which clears all the mode bits; only an unset variable keeps the
        // default.
        options.srt_mode = static_cast<u32>(std::strtoul(mode, nullptr, 0));
    }
    options.fault_trace = Common::EnvBeginsWith("ZARN_FAULT_TRACE", '1');
    options.srt_trace = std::getenv("ZARN_SRT_TRACE") != nullptr;
    options.srt_stale = Common::EnvBeginsWith("ZARN_SRT_STALE", '1');
    options.leaf_copy = Common::EnvBeginsWith("ZARN_LEAF_COPY", '1');
    // The command processor's trust-range switch, read once with its options.
    options.prep_trust_a1 =
        EmulatorSettingsImpl::Instance().CommandProcessorOptions().srt_trust_ranges;
    options.frame_stats = ZarnStats::enabled;
    return options;
}

PageManager::Impl::Impl(RasterizerInterface* rasterizer_, const PageManagerOptions& options_,
                        const SrtWalkerPort& walker_)
    : rasterizer{rasterizer_}, options{options_}, walker{walker_} {
    Core::MemoryManager::Instance();
    // Published before the hooks are installed and the handler is registered, so that a hook call
    // or fault arriving at once already finds the instance.
    instance.store(this, std::memory_order_release);
    if (options.srt_backing && walker.set_hooks) {
        walker.set_hooks(SrtLoadPtr, SrtFixup, SrtReadDword);
    }
    // The registry keeps the first handler of a priority: later page managers
    // reach the handler through `instance`.
    Core::SignalDispatch::Instance().RegisterAccessViolationHandler(
        &PageManager::GuestFaultSignalHandler, 0);
}

PageManager::Impl::~Impl() {
    if (walker.set_hooks) {
        walker.set_hooks(nullptr, nullptr, nullptr);
    }
    Impl* self = this;
    // Clears the pointer only if it still names this object, so a manager published later is not
    // lost. Together with Use this needs sequential consistency: Use raises `users` and then reads
    // `instance`, while this side clears `instance` and then reads `users`. A handler that got the
    // pointer is therefore seen by the wait below.
    instance.compare_exchange_strong(self, nullptr, std::memory_order_seq_cst);
    // A handler that found this instance before it was cleared still uses
    // it: the tables stay until the last one has returned.
    while (users.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
}

void PageManager::Impl::OnMap(u64 address, u64 size) {
    // Both tests protect the arithmetic below: size 0 would make `end - 1` fall before the range,
    // and an address past the end would make the subtraction wrap.
    if (size == 0 || address >= GuestAddressEnd) {
        return;
    }
    const u64 end = std::min(GuestAddressEnd - address, size) + address;
    // Goes leaf by leaf, not page by page, starting inside the first leaf and then at each leaf's
    // first page. Pages that merely share a leaf with the range become findable too.
    for (u64 page = address >> TrackedPageShift; page <= (end - 1) >> TrackedPageShift;
         page = (page | LeafMask) + 1) {
        // Locks first: a leaf of counts found means its locks exist.
        locks.Create(page);
        states.Create(page);
    }
}

// Leaves the tables alone, so a watcher released after the unmapping still finds the count it
// raised.
void PageManager::Impl::OnUnmap(u64, u64) {}

void PageManager::Impl::Protect(u64 address, u64 size, Core::MemoryPermission permission) {
    ASSERT_MSG(permission != Core::MemoryPermission::Write,
               "Attempted to protect region as write-only which is not a valid permission");
    // A refusal is noticed by the failure count moving across the call. It is counted and logged
    // but not returned, so Apply goes on with its next run.
    const size_t failures = runtime_memory_protect_failures();
    Core::AddressSpace::Protect(address, size, permission);
    if (runtime_memory_protect_failures() != failures) {
        ZarnStats::page_protect_failures.fetch_add(1, std::memory_order_relaxed);
        LOG_ERROR(Render,
                  "Host protection of {:#x} - {:#x} as {} failed; the pages keep their "
                  "old protection (host mapping limit reached?)",
                  address, address + size, PermissionName(permission));
    }
}

template <typename OpsOf>
void PageManager::Impl::Apply(u64 first_page, u64 end_page, OpsOf&& ops_of) {
    // Handles one leaf at a time. Within a leaf it locks, updates and protects, then unlocks, so
    // no lock is held when the next leaf is entered.
    end_page = std::min(end_page, TrackedPages);
    u64 page = first_page;
    while (page < end_page) {
        const u64 leaf_end = std::min(end_page, (page | LeafMask) + 1);
        PageStateLeaf* state_leaf = states.Find(page);
        if (!state_leaf) {
            page = leaf_end;
            continue;
        }
        PageLockLeaf* lock_leaf = locks.Find(page);
        const u64 begin = page;
        u64 run_start = 0;
        u64 run_length = 0;
        // `current` is the protection the previous page ended with; the run variables hold a
        // change not yet applied. Say four pages are read-write, read-write, read only, read-write
        // and each gains a write watcher: the first starts a run, the others join it since they
        // all end read only, and one Protect call covers the four.
        Core::MemoryPermission current{};
        Core::MemoryPermission run_permission{};
        for (; page < leaf_end; ++page) {
            // Locks are taken on entering each group, the first of which may begin in its middle.
            // Ascending order keeps two overlapping updates from each waiting for the other.
            if (page == begin || page % PageLockLeaf::GroupPages == 0) {
                lock_leaf->Lock(page & LeafMask, GroupEnd(page, leaf_end) - (page & ~LeafMask));
            }
            PageState& state = state_leaf->pages[page & LeafMask];
            const PageOps ops = ops_of(page);
            const Core::MemoryPermission old = state.Protection();
            // Seeding with the first page's own protection means that an unchanged first page
            // starts no run.
            if (page == begin) {
                current = old;
            }
            const Core::MemoryPermission now =
                state.Update(ops.write, ops.write != PageOp::None, ops.read,
                             ops.read != PageOp::None, page, overflow);
            // A run starts at a changed page and takes in the pages after it
            // that end with the same protection, changed or not.
            if (now != current) {
                if (run_length > 0) {
                    Protect(run_start << TrackedPageShift, run_length << TrackedPageShift,
                            run_permission);
                    run_length = 0;
                }
                current = now;
            } else if (run_length > 0) {
                ++run_length;
                continue;
            }
            if (now != old) {
                run_start = page;
                run_length = 1;
                run_permission = now;
            }
        }
        // The last run has no following page to flush it. It must be applied before the unlock:
        // otherwise another thread could change the counts and the protection in between, and this
        // older protection would then overwrite the newer one.
        if (run_length > 0) {
            Protect(run_start << TrackedPageShift, run_length << TrackedPageShift, run_permission);
        }
        // Steps with the same bounds as the locking above, so each lock taken has its matching
        // unlock.
        for (u64 p = begin; p < leaf_end; p = GroupEnd(p, leaf_end)) {
            lock_leaf->Unlock(p & LeafMask, GroupEnd(p, leaf_end) - (p & ~LeafMask));
        }
    }
}

// Null when the page's leaf was never created. No page lock is taken, so the counts read through
// the result may change at any moment.
const PageState* PageManager::Impl::Find(u64 page) const {
    const PageStateLeaf* leaf = states.Find(page);
    return leaf ? &leaf->pages[page & LeafMask] : nullptr;
}

bool PageManager::Impl::ReadWatched(u64 address, u64 size) const {
    if (size == 0) {
        return false;
    }
    // Uses the last byte, not the end, so a range ending on a page boundary does not include the
    // next page. Eight bytes at 0x1FFC reach 0x2003 and check pages 1 and 2.
    const u64 last = (address + size - 1) >> TrackedPageShift;
    for (u64 page = address >> TrackedPageShift; page <= last; ++page) {
        const PageState* state = Find(page);
        if (state && state->read_watchers.load(std::memory_order_relaxed) > 0) {
            return true;
        }
    }
    return false;
}

bool PageManager::Impl::IsGpuSideThread() const {
    return rasterizer && rasterizer->IsGpuSideThread();
}

bool PageManager::Impl::HandleFault(void* context, u64 fault_address) {
    if (!rasterizer) {
        return false;
    }
    const bool gpu_side = rasterizer->IsGpuSideThread();
    // At most 8 bytes and never past the page: a fault at offset 0xFFD asks for 3 bytes, one at
    // offset 0 for 8. Only the read path uses it.
    const u64 read_size =
        std::min<u64>(8, TrackedPageSize - (fault_address & (TrackedPageSize - 1)));
    if (gpu_side) {
        ZarnStats::gpu_signal_faults.fetch_add(1, std::memory_order_relaxed);
    }
    const u64 start = options.frame_stats ? NowNs() : 0;
    if (Common::IsWriteError(context)) {
        ZarnStats::tracker_faults.fetch_add(1, std::memory_order_relaxed);
        const bool handled = rasterizer->OnWriteFault(fault_address, gpu_side);
        if (options.frame_stats) {
            ZarnStats::t_write_faults.fetch_add(NowNs() - start, std::memory_order_relaxed);
        }
        return handled;
    }
    ZarnStats::read_faults.fetch_add(1, std::memory_order_relaxed);
    // Emulation gets the first try on GPU-side threads; when it succeeds, neither the trace nor
    // ReadMemory runs.
    bool handled = gpu_side && EmulateSrtWalkerLoad(context, fault_address);
    if (!handled) {
        if (options.fault_trace && gpu_side) {
            // Stored for every fault that gets here with tracing on, while the printed lines stop
            // after 100 and the code dumps after 3.
            ZarnStats::fh3_last_gpu_fault.store(fault_address, std::memory_order_relaxed);
            static std::atomic<u32> traced{0};
            const u32 n = traced.fetch_add(1, std::memory_order_relaxed);
            if (n < 100) {
                const u64 rip = Common::GetRip(context);
                const void* base = nullptr;
                const char* file = "?";
                platform::module_of(reinterpret_cast<const void*>(rip), &base, &file);
                std::printf("gpu-side read fault: thread %c addr=%#llx rip=%p module=%p %s\n",
                            rasterizer->GpuSideThreadKind(),
                            static_cast<unsigned long long>(fault_address),
                            reinterpret_cast<void*>(rip), base, file);
                if (n < 3) {
                    u8 code[64]{};
                    // The 64 bytes straddle the faulting instruction: its first byte is the 33rd
                    // printed.
                    platform::safe_read(reinterpret_cast<const void*>(rip - 32), code, sizeof code);
                    std::printf("  code at rip-32:");
                    for (const u8 byte : code) {
                        std::printf(" %02x", byte);
                    }
                    std::printf("\n");
                }
            }
        }
        handled = rasterizer->ReadMemory(fault_address, read_size, gpu_side);
    }
    if (options.frame_stats) {
        ZarnStats::t_read_faults.fetch_add(NowNs() - start, std::memory_order_relaxed);
    }
    return handled;
}

PageManager::PageManager(RasterizerInterface* rasterizer, const PageManagerOptions& options,
                         const SrtWalkerPort& walker)
    : impl{std::make_unique<Impl>(rasterizer, options, walker)} {}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the public header
// only declares that class.
PageManager::~PageManager() = default;

void PageManager::OnGpuMap(u64 address, u64 size) {
    impl->OnMap(address, size);
}

void PageManager::OnGpuUnmap(u64 address, u64 size) {
    impl->OnUnmap(address, size);
}

void PageManager::UpdatePageWatchers(u64 address, u64 size, PageOp write_op, PageOp read_op) const {
    if (address >= GuestAddressEnd) {
        return;
    }
    // Clipped to the tracked space, so a guest size cannot carry the range
    // past it or wrap around.
    const u64 end = address + std::min(size, GuestAddressEnd - address);
    // Rounds outward to whole pages. With address 0x1800 and size 0x1000 the end is 0x2800, so
    // first_page is 1 and end_page is 3: pages 1 and 2 are updated.
    const u64 first_page = address >> TrackedPageShift;
    const u64 end_page = (end + TrackedPageSize - 1) >> TrackedPageShift;
    const u64 c = first_page << TrackedPageShift;
    const u64 d = end_page << TrackedPageShift;
    if (d > c && (!impl->rasterizer || !impl->rasterizer->IsMapped(c, d - c))) {
        LOG_WARNING(Render, "Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.",
                    c, d);
        // Apply skips pages whose leaf is missing, so without this the watcher would go uncounted
        // and the memory would stay unprotected.
        impl->OnMap(c, d - c);
    }
    impl->Apply(first_page, end_page, [=](u64) { return PageOps{write_op, read_op}; });
}

void PageManager::UpdatePageWatchersForRegion(u64 region_base, const Bounds& bounds,
                                              const PageBits& write_pages,
                                              const PageBits& read_pages, PageOp write_op,
                                              PageOp read_op) const {
    if (!bounds.touched || region_base >= GuestAddressEnd) {
        return;
    }
    const u64 base_page = region_base >> TrackedPageShift;
    const u64 first = bounds.FirstPage();
    // The clamp keeps the indices passed to Test within the region, and the + 1 in the call turns
    // this inclusive page into Apply's exclusive end.
    const u64 last = std::min<u64>(bounds.LastPage(), PagesPerRegion - 1);
    // Pages between the bounds with neither bit set are visited with None, which lets a run cross
    // them. With pages 3 and 5 gaining a write watcher and page 4 already read only, one Protect
    // call covers all three.
    impl->Apply(base_page + first, base_page + last + 1, [&](u64 page) {
        const u64 index = page - base_page;
        return PageOps{write_pages.Test(index) ? write_op : PageOp::None,
                       read_pages.Test(index) ? read_op : PageOp::None};
    });
}

u32 PageManager::WriteWatchers(u64 address) const {
    const u64 page = address >> TrackedPageShift;
    const PageState* state = impl->Find(page);
    // The total is the count in the page's state plus the part held in `overflow`; the flag
    // selects write (false) or read (true).
    return state ? state->write_watchers.load(std::memory_order_relaxed) +
                       impl->overflow.Count(page, false)
                 : 0;
}

u32 PageManager::ReadWatchers(u64 address) const {
    const u64 page = address >> TrackedPageShift;
    const PageState* state = impl->Find(page);
    return state ? state->read_watchers.load(std::memory_order_relaxed) +
                       impl->overflow.Count(page, true)
                 : 0;
}

RasterizerInterface* PageManager::Rasterizer() const {
    return impl->rasterizer;
}

void PageManager::SetBufferCache(BufferCache* cache) {
    // Release order lets a thread that loads the pointer with acquire see the cache as it was set
    // up before this call.
    impl->buffer_cache.store(cache, std::memory_order_release);
}

bool PageManager::GuestFaultSignalHandler(void* context, u64 fault_address) {
    // Held until the function returns, so the destructor cannot finish while HandleFault is still
    // working with the instance.
    const Impl::Use use;
    Impl* impl = use.impl;
    // Only pages the caches keep counts for are theirs to handle.
    const PageState* state = impl ? impl->Find(fault_address >> TrackedPageShift) : nullptr;
    if (!state) {
        return false;
    }
    // A fault on a page whose counts allow the access is a race with the
    // thread that just lifted the protection, or not the caches' at all (the
    // guest's own protection): retried, but not without end.
    const Core::MemoryPermission allowed = state->Protection();
    // Tells whether the counts explain the fault. On a page with only write watchers, which is
    // read only, a write is explained but a read is not; with read watchers both are.
    const bool watched = Common::IsWriteError(context)
                             ? allowed != Core::MemoryPermission::ReadWrite
                             : allowed == Core::MemoryPermission::None;
    RepeatGuard& guard = repeat_guard;
    if (watched) {
        guard = {};
    } else if (guard.address == fault_address && guard.count > 0) {
        // The first fault stores a count of 1, so the 1000th in a row at that address is the one
        // passed on. The guard is then emptied and counting starts afresh. An explained fault or
        // another address also ends the row.
        if (++guard.count >= RepeatedFaultLimit) {
            guard = {};
            return false;
        }
    } else {
        guard = {fault_address, 1};
    }
    // Unexplained faults below the limit are handled like the others, not simply retried.
    return impl->HandleFault(context, fault_address);
}

} // namespace VideoCore
