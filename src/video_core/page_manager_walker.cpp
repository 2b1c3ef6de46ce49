// The resource-table walker hooks and the emulation of faulting walker loads.
// Tables can lie in pages the page manager protected because the GPU wrote
// them; the hooks read through the runtime's unprotected backing view, read
// back only what the GPU really wrote, and leave dwords to the GPU where the
// walk may not wait.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "common/fault_context.h"
#include "platform/fault.h"
#include "platform/memory.h"
#include "runtime/services.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/rasterizer_interface.h"
#include "video_core/page_manager_impl.h"

namespace VideoCore {

namespace {

// Bits of options.srt_mode. This one lets SrtLoadPtr read a pointer's eight bytes back and load
// them through the backing view. ModeTableView lets it hand out a view of the table pointed to,
// and ModeFixup switches SrtFixup on. The first two apply to GPU-side threads unless
// ModeAllThreads is set.
constexpr u32 ModePointerReadback = 1 << 0;
constexpr u32 ModeTableView = 1 << 1;
constexpr u32 ModeFixup = 1 << 2;
constexpr u32 ModeAllThreads = 1 << 3;
constexpr u64 TableViewBytes = 64 * 1024;
// Drops the upper 16 bits of a loaded qword: 0x0004001234567000 becomes 0x1234567000.
constexpr u64 PointerMask = (u64{1} << 48) - 1;

// Where a walk reads a table that no guest mapping holds: zeros, as many as
// a table view spans and more, committed by the host only as it is read.
constexpr u64 ZeroTableBytes = 1 << 20;

const u8* ZeroTable() {
    // A function-local static, so the first caller makes the mapping, even when several threads
    // race, and later walks share it.
    static const u8* const table = static_cast<const u8*>(
        platform::commit_anywhere_lazily(ZeroTableBytes, platform::prot_read));
    return table;
}

// The walker may read through the pointer itself: guest memory the runtime
// mapped, or memory outside the guest range the host lets us read (the
// guest image).
bool Readable(u64 address) {
    // Inside the guest range the region lookup decides and no test read is made: a page with read
    // watchers is mapped yet inaccessible, and a test read could take it for missing.
    if (address >= guest_range_start && address < guest_range_end) {
        uint64_t start = 0, end = 0;
        bool mapped = false;
        return runtime_memory_region(address, &start, &end, &mapped) && mapped;
    }
    u8 byte;
    // One byte is probed, so a true result says nothing about how far past the address the memory
    // reaches.
    return address != 0 && platform::safe_read(reinterpret_cast<const void*>(address), &byte, 1);
}

// A port without a sync_allowed callback counts as a refusal.
bool SyncAllowed(const PageManager::Impl& impl) {
    return impl.walker.sync_allowed && impl.walker.sync_allowed();
}

// False without a rasterizer, so code that got true from here or from InOrderPending may use
// impl.rasterizer without testing it again.
bool GpuWritten(const PageManager::Impl& impl, u64 address, u64 size) {
    return impl.rasterizer && impl.rasterizer->IsGpuWritten(address, size);
}

bool InOrderPending(const PageManager::Impl& impl, u64 address) {
    return impl.rasterizer && impl.rasterizer->HleInOrderEnabled() &&
           impl.rasterizer->HleInOrderPending(address, 4);
}

} // namespace

// Gives a host pointer for the guest address, or null unless the region is mapped, has a backing
// and still holds the asked bytes from that address on. With 4 bytes left before the region's end,
// a request for 8 fails. The backing pointer is returned as it comes, with no offset added.
const u8* HostView(u64 address, u64 bytes) {
    uint64_t start = 0, end = 0;
    bool mapped = false;
    void* backing = nullptr;
    if (!runtime_memory_region_backing(address, &start, &end, &mapped, &backing) || !mapped ||
        !backing || end - address < bytes) {
        return nullptr;
    }
    return static_cast<const u8*>(backing);
}

// Reads the range back if one of its pages has read watchers and the GPU wrote into the range.
// True means ReadMemory was called; false covers a missing manager, a thread that may not wait and
// an empty range as well.
bool SrtReadBack(u64 address, u64 length) {
    const PageManager::Impl::Use use;
    PageManager::Impl* impl = use.impl;
    if (!impl || !SyncAllowed(*impl) || length == 0) {
        return false;
    }
    // The last byte picks the last page, so a range that ends on a page boundary does not touch
    // the next page. A length of zero would wrap here, hence the test above.
    const u64 last = (address + length - 1) >> TrackedPageShift;
    for (u64 page = address >> TrackedPageShift; page <= last; ++page) {
        const PageState* state = impl->Find(page);
        if (!state || state->read_watchers.load(std::memory_order_relaxed) == 0) {
            continue;
        }
        // The question covers the whole range, so the pages still ahead could not change the
        // answer.
        if (!GpuWritten(*impl, address, length)) {
            return false;
        }
        impl->rasterizer->ReadMemory(address, length, impl->IsGpuSideThread());
        return true;
    }
    return false;
}

SrtPtr SrtLoadPtr(const u8* host_base, u64 guest_base, u64 offset) {
    const u8* read_at = host_base + offset;
    const PageManager::Impl::Use use;
    PageManager::Impl* impl = use.impl;
    // Without a page manager the mode is 0, which turns both readback and table views off; the
    // pointer is then loaded straight from host_base.
    const u32 mode = impl ? impl->options.srt_mode : 0;
    const bool sync_thread = impl && ((mode & ModeAllThreads) || impl->IsGpuSideThread());
    if (guest_base != 0 && (mode & ModePointerReadback) && sync_thread) {
        const u64 guest = guest_base + offset;
        // The readback comes before the load, so that the view holds what the GPU wrote. The view
        // is used even if nothing was read back, since a load through it does not run into the
        // page's protection.
        if (SrtReadBack(guest, 8)) {
            ZarnStats::fh3_srt_ptr_sync.fetch_add(1, std::memory_order_relaxed);
        }
        if (const u8* view = HostView(guest, 8)) {
            read_at = view;
        }
    }
    u64 value = 0;
    std::memcpy(&value, read_at, sizeof value);
    value &= PointerMask;
    const u8* table = nullptr;
    if ((mode & ModeTableView) && sync_thread && value != 0) {
        table = HostView(value, TableViewBytes);
    }
    // Tried in order: the 64 KiB view, the pointer itself, then zeros. A table too close to its
    // region's end gets no view but may still be read through its pointer.
    if (!table && !Readable(value)) {
        table = ZeroTable();
    }
    if (impl && impl->options.srt_trace) {
        static std::atomic<u32> traced{0};
        if (traced.fetch_add(1, std::memory_order_relaxed) < 30) {
            std::printf("srt ptr: host_base=%p guest_base=%#llx off=%#llx -> value=%#llx "
                        "table=%p\n",
                        static_cast<const void*>(host_base),
                        static_cast<unsigned long long>(guest_base),
                        static_cast<unsigned long long>(offset),
                        static_cast<unsigned long long>(value), static_cast<const void*>(table));
        }
    }
    // The second field stays the masked guest pointer even when the first leads to a view or to
    // the zero table.
    return {table ? reinterpret_cast<u64>(table) : value, value};
}

// Corrects the dwords of a finished walk: values[i] was loaded from addresses[i], and address 0
// marks an entry to skip. A dword the GPU wrote is either read back and loaded again, or zeroed
// and listed in `leaves`; the others keep their value.
void SrtFixup(const u64* addresses, u32* values, u64 count, std::vector<SrtGpuLeaf>* leaves) {
    const PageManager::Impl::Use use;
    PageManager::Impl* impl = use.impl;
    if (!impl || !(impl->options.srt_mode & ModeFixup)) {
        return;
    }
    const bool gpu_side = impl->IsGpuSideThread();
    bool leaf_mode = false;
    if (leaves) {
        // This scan changes no value. It tells the rasterizer that the walk met GPU data, stops at
        // the first such dword because one note is enough, and runs before the early return below
        // so that walks that may not wait are noted too.
        if (impl->options.prep_trust_a1 && !gpu_side && count > 0 && impl->rasterizer) {
            for (u64 i = 0; i < count; ++i) {
                const u64 a = addresses[i];
                if (a == 0) {
                    continue;
                }
                if (InOrderPending(*impl, a) ||
                    (impl->ReadWatched(a, 4) && GpuWritten(*impl, a, 4))) {
                    impl->rasterizer->NoteWalkReadGpuData();
                    break;
                }
            }
        }
        // Leaf mode implies that `leaves` is not null, which the push_back below relies on.
        leaf_mode = impl->options.leaf_copy && gpu_side;
    }
    const bool sync = SyncAllowed(*impl);
    if ((!sync && !leaf_mode) || count == 0) {
        return;
    }
    u64 syncs = 0;
    u64 made = 0;
    // All ones means no page is cached. Neighbouring dwords mostly share a page, so the watch
    // state is looked up once per run of them.
    u64 cached_page = ~u64{0};
    bool cached_watched = false;
    for (u64 i = 0; i < count; ++i) {
        const u64 a = addresses[i];
        if (a == 0) {
            continue;
        }
        bool read_back = false;
        bool make_leaf = false;
        // Pending in-order work is handled without looking at the page's watchers.
        if (InOrderPending(*impl, a)) {
            read_back = !leaf_mode;
            make_leaf = leaf_mode;
        } else {
            const u64 page = a >> TrackedPageShift;
            // A dword that straddles two pages is looked up afresh and its answer is not kept,
            // because it speaks for both pages.
            if (page != cached_page || ((a + 3) >> TrackedPageShift) != page) {
                cached_watched = impl->ReadWatched(a, 4);
                cached_page = ((a + 3) >> TrackedPageShift) == page ? page : ~u64{0};
            }
            if (!cached_watched || !GpuWritten(*impl, a, 4)) {
                continue;
            }
            // Even in leaf mode, bytes with an image readback are read back instead of being left
            // to the GPU. If this thread may not wait, the dword then keeps the walk's value.
            if (!leaf_mode || impl->rasterizer->HasImageReadbackBytes(a, 4)) {
                read_back = true;
            } else {
                make_leaf = true;
            }
        }
        if (read_back) {
            if (!sync) {
                continue;
            }
            impl->rasterizer->ReadMemory(a, 4, gpu_side);
            if (const u8* view = HostView(a, 4)) {
                std::memcpy(&values[i], view, 4);
            }
            ++syncs;
            // Reading back can change the page's watchers, so the next dword must look them up
            // again.
            cached_page = ~u64{0};
        } else if (make_leaf) {
            // The walk's value is replaced by 0, and the entry pairs the dword's index with the
            // guest address to fill it from.
            values[i] = 0;
            leaves->push_back({static_cast<u32>(i), a});
            BufferCache* cache = impl->buffer_cache.load(std::memory_order_acquire);
            if (cache && !cache->InGpuModifiedRanges(a, 4)) {
                ZarnStats::fh3_leaf_by_window.fetch_add(1, std::memory_order_relaxed);
            }
            if (impl->options.srt_trace) {
                static std::mutex seen_mutex;
                static std::unordered_set<u64> seen;
                std::scoped_lock lock{seen_mutex};
                if (seen.insert(a).second) {
                    ZarnStats::fh3_leaf_new_addr.fetch_add(1, std::memory_order_relaxed);
                }
            }
            ++made;
        }
    }
    if (syncs > 0) {
        ZarnStats::fh3_srt_leaf_sync.fetch_add(syncs, std::memory_order_relaxed);
        ZarnStats::fh3_srt_sync_walks.fetch_add(1, std::memory_order_relaxed);
    }
    ZarnStats::fh3_srt_leaf_zeroed.fetch_add(made, std::memory_order_relaxed);
}

// Loads one dword, reading it back first if the GPU wrote it. *out is left alone for address 0 or
// when there is no backing view, so the caller's value stands in those cases.
void SrtReadDword(u64 address, u32* out) {
    ZarnStats::fh3_srt_leaf_sharp.fetch_add(1, std::memory_order_relaxed);
    const PageManager::Impl::Use use;
    PageManager::Impl* impl = use.impl;
    if (impl && GpuWritten(*impl, address, 4)) {
        impl->rasterizer->ReadMemory(address, 4, impl->IsGpuSideThread());
    }
    if (address == 0) {
        return;
    }
    if (const u8* view = HostView(address, 4)) {
        std::memcpy(out, view, 4);
    }
}

// Carries out a faulting walker load from the backing view. True means the target register is set
// and RIP has moved on; false leaves the general registers as they were, so the fault still needs
// other handling.
bool PageManager::Impl::EmulateSrtWalkerLoad(void* context, u64 fault_address) {
    if (!options.srt_backing || !walker.decode_load) {
        return false;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* gregs = uc->uc_mcontext.gregs;
    SrtWalkerLoad load;
    if (!walker.decode_load(reinterpret_cast<const void*>(gregs[REG_RIP]), load) ||
        load.width == 0 || load.width > 32) {
        return false;
    }
    // A vector load may fault past its first byte: its own address counts.
    const bool vector = load.kind == 2;
    // Scalar loads go through a u64 below, so more than 8 bytes would overrun it.
    if (!vector && load.width > 8) {
        return false;
    }
    // The displacement is widened with its sign before the unsigned addition: RDI 0x2000 with -16
    // gives 0x1ff0.
    const u64 address =
        vector ? static_cast<u64>(gregs[REG_RDI]) + static_cast<u64>(s64{load.displacement})
               : fault_address;
    const bool fits = load.width <= TrackedPageSize - (address & (TrackedPageSize - 1));
    if (fits) {
        const bool gpu_written = GpuWritten(*this, address, load.width);
        // With srt_stale, a 32-bit load takes whatever the backing holds although the GPU wrote
        // newer data. Pointer and vector loads are excluded.
        const bool stale = gpu_written && options.srt_stale && load.kind == 0;
        if (stale) {
            ZarnStats::fh3_srt_stale.fetch_add(1, std::memory_order_relaxed);
        }
        if (!gpu_written || stale) {
            const u8* view = HostView(address, load.width);
            if (!view) {
                ZarnStats::fh3_srt_sync.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            if (vector) {
                if (!Common::SetVectorRegister0(context, view, load.width)) {
                    return false;
                }
            } else {
                // Starting from zero clears the register's upper half on a 4-byte load, as the
                // processor does when it writes R10D.
                u64 value = 0;
                std::memcpy(&value, view, load.width);
                gregs[load.kind == 1 ? REG_RDI : REG_R10] = static_cast<greg_t>(value);
            }
            // Steps over the instruction; otherwise the thread would return to the same load and
            // fault again.
            gregs[REG_RIP] += load.length;
            ZarnStats::fh3_srt_emulated.fetch_add(1, std::memory_order_relaxed);
            if (options.srt_trace) {
                static std::atomic<u32> traced{0};
                if (traced.fetch_add(1, std::memory_order_relaxed) < 10) {
                    std::printf("srt walker load emulated: addr=%#llx size=%u\n",
                                static_cast<unsigned long long>(address), load.width);
                }
            }
            return true;
        }
    }
    // Reached when the load crosses a page, or when the GPU wrote its bytes and stale data is not
    // accepted.
    ZarnStats::fh3_srt_sync.fetch_add(1, std::memory_order_relaxed);
    if (options.fault_trace) {
        static std::atomic<u32> traced{0};
        if (traced.fetch_add(1, std::memory_order_relaxed) < 40) {
            std::printf("srt walker load read back: addr=%#llx size=%u %s\n",
                        static_cast<unsigned long long>(address), load.width,
                        !fits        ? "crosses a page"
                        : rasterizer ? rasterizer->DescribeGpuWritten(address, load.width)
                                     : "?");
        }
    }
    return false;
}

} // namespace VideoCore
