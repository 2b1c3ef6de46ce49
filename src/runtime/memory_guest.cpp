/*
 * Implements the guest-facing memory calls as thin wrappers over shared tables: vmas holds guest
 * address ranges and blocks holds allocated direct memory. A direct allocation only claims a range
 * of offsets; a later map call gives it an address, and releasing it also removes the mappings
 * that show it. Changes to the tables run under the exclusive memory lock and queries take the
 * shared one. Calls that change mappings deliver the queued hooks after they let go of the lock,
 * apart from an unmap that notifies its hook directly. Guest code reaches these functions by
 * import name through the export table at the end.
 */
#include "runtime/memory_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/exports.h"
#include "runtime/thread.h"

namespace {

// Atomic because sceKernelMunmap counts after it has released the memory lock, where several
// threads may arrive together.
std::atomic<unsigned> unmap_calls{0};

} // namespace

using namespace guest_memory;

// Serves anonymous mappings only, backed by flexible memory. Failure follows the mmap convention,
// with errno set and an all-ones pointer returned, so the result code of the inner call is not
// passed on.
void* guest_mmap(void* address, uint64_t length, int prot, int flags, int fd, int64_t offset) {
    if (!(flags & 0x1000) || fd != -1 || offset != 0) {
        *runtime_errno() = 19;
        return reinterpret_cast<void*>(-1);
    }
    void* where = address;
    // Rounds up to whole pages, so 0x4001 becomes 0x8000. A length too close to the 64-bit limit
    // becomes 0 instead of wrapping round to a small size that could be mapped.
    uint64_t rounded = length > UINT64_MAX - guest_page ? 0 : round_up(length, guest_page);
    // Only the map_fixed bit is passed on; other mmap flags are dropped here.
    if (sceKernelMapFlexibleMemory(&where, rounded, prot, flags & map_fixed) != 0) {
        *runtime_errno() = 12;
        return reinterpret_cast<void*>(-1);
    }
    return where;
}

int guest_msync(void*, uint64_t, int) {
    return 0;
}

uint64_t sceKernelGetDirectMemorySize() {
    return runtime_direct_memory_size();
}

// First-fit search for a free range of direct memory inside the search window. It records a block
// and returns its offset, but maps nothing. Malformed arguments give memory_einval, while a window
// that is empty or has no room gives memory_eagain.
int sceKernelAllocateDirectMemory(int64_t search_start, int64_t search_end, uint64_t length,
                                  uint64_t alignment, int memory_type, int64_t* offset_out) {
    if (alignment == 0) alignment = guest_page;
    if (alignment < guest_page || length == 0 || !page_aligned(length) || search_start < 0 ||
        search_end < 0 || !offset_out)
        return memory_einval;
    uint64_t size = runtime_direct_memory_size();
    if (alignment > size || !is_power_of_two(alignment) || memory_type > 10) return memory_einval;
    uint64_t first = static_cast<uint64_t>(search_start);
    // The window is cut to the direct memory size, so a guest may pass a search_end beyond it.
    uint64_t last = std::min(static_cast<uint64_t>(search_end), size);
    if (first >= last || length > last - first) return memory_eagain;

    memory_lock_exclusive();
    int result = 0;
    uint64_t candidate = 0;
    // block_count stands for "no slot found", both here and in the release path.
    size_t slot = block_count;
    if (pool() != 0) {
        result = memory_enomem;
    } else {
        for (size_t i = 0; i < block_count && slot == block_count; ++i)
            if (!blocks[i].used) slot = i;
        if (slot == block_count) result = memory_eagain;
    }
    if (result == 0) {
        candidate = round_up(first, alignment);
        // The blocks are in no address order, so each time the candidate moves past a block the
        // scan restarts: an entry already checked may overlap the new position. The candidate only
        // grows, so the loop ends. With 0x10000 alignment and a block at 0 of length 0x4000, a
        // candidate of 0 moves to 0x10000.
        for (size_t i = 0; i < block_high;) {
            if (candidate > last || length > last - candidate) break;
            const block& b = blocks[i];
            if (b.used && b.start < candidate + length && candidate < b.start + b.length) {
                candidate = round_up(b.start + b.length, alignment);
                i = 0;
                continue;
            }
            ++i;
        }
        // Repeated after the loop because the scan can also end by running out of blocks, or never
        // run at all when block_high is 0. Testing candidate > last first keeps the subtraction
        // from wrapping.
        if (candidate > last || length > last - candidate) result = memory_eagain;
    }
    if (result == 0) {
        blocks[slot] = {candidate, length, memory_type, 1};
        // block_high stays one past the highest slot ever filled, which lets scans for used blocks
        // stop early. A slot filled above it without this update would be missed by them.
        block_high = std::max(block_high, slot + 1);
        *offset_out = static_cast<int64_t>(candidate);
        ++allocations;
        live_bytes += length;
    }
    memory_unlock_exclusive();
    if (result == 0)
        printf("Runtime: direct allocation offset=0x%llx, size=%llu bytes, type=%d\n",
               static_cast<unsigned long long>(candidate), static_cast<unsigned long long>(length),
               memory_type);
    return result;
}

int sceKernelMapDirectMemory(void** address, uint64_t length, int prot, int flags, int64_t offset,
                             uint64_t alignment) {
    // The mapping works on a local copy, so the guest's pointer is written only on success and the
    // log can still show the address it asked for.
    uint64_t asked = address ? reinterpret_cast<uint64_t>(*address) : 0, where = asked;
    memory_lock_exclusive();
    // Read before and after under the same exclusive lock, so a difference can only come from this
    // call.
    size_t replaced_before = fixed_replaced;
    int r = map_direct_locked(address ? &where : nullptr, length, static_cast<uint32_t>(prot),
                              flags, offset, alignment);
    bool over = fixed_replaced != replaced_before;
    memory_unlock_exclusive();
    flush_hooks();
    if (r != 0) return r;
    *address = reinterpret_cast<void*>(where);

    uint64_t phys = static_cast<uint64_t>(offset), alias = 0;
    memory_lock_shared();
    // For the log only: finds another direct mapping that shows part of the same physical range.
    // The lock was dropped in between, so the table may have moved on. If the other mapping has
    // offset 0x8000 and phys is 0xC000, the alias is its start plus 0x4000.
    for (size_t i = 0; i < vma_count; ++i) {
        const vma& v = vmas[i];
        uint64_t v_length = v.end - v.start;
        if (v.kind != vma_direct || v.start == where || v.offset >= phys + length ||
            phys >= v.offset + v_length)
            continue;
        alias = v.start + (std::max(phys, v.offset) - v.offset);
        break;
    }
    memory_unlock_shared();
    printf("Runtime: mapped direct memory %p, size=%llu, prot=0x%x, phys=0x%llx (asked %p, flags "
           "0x%x)%s",
           reinterpret_cast<void*>(where), static_cast<unsigned long long>(length), prot,
           static_cast<unsigned long long>(phys), reinterpret_cast<void*>(asked), flags,
           over ? " (over a mapping)" : "");
    if (alias)
        printf(" alias of %p\n", reinterpret_cast<void*>(alias));
    else
        printf("\n");
    return 0;
}

int sceKernelMapNamedDirectMemory(void** address, uint64_t length, int prot, int flags,
                                  int64_t offset, uint64_t alignment, const char*) {
    return sceKernelMapDirectMemory(address, length, prot, flags, offset, alignment);
}

// Frees a range of direct memory that may span several blocks or only part of one. All refusals
// come before the first change, so a failed call leaves blocks and mappings as they were. An
// aligned zero length succeeds at once, even with a negative start.
int sceKernelReleaseDirectMemory(int64_t start, uint64_t length) {
    uint64_t first = static_cast<uint64_t>(start);
    if (!page_aligned(first) || !page_aligned(length)) return memory_einval;
    if (length == 0) return 0;
    if (start < 0 || !range_fits(first, length)) return memory_einval;
    uint64_t last = first + length;
    memory_lock_exclusive();
    int result = 0;
    if (!blocks_cover(first, length)) result = memory_einval;
    // A block that holds the range strictly inside keeps a head and needs a
    // free entry for its tail: refuse before anything changes when none is
    // left, so the tail stays allocated.
    size_t free_slot = block_count;
    if (result == 0) {
        bool needs_tail = false;
        // With blocks that don't overlap, at most one can extend past both ends of the range, so a
        // single free slot is enough.
        for (size_t i = 0; i < block_high; ++i) {
            const block& b = blocks[i];
            if (b.used && b.start < first && b.start + b.length > last) needs_tail = true;
        }
        for (size_t i = 0; i < block_count && free_slot == block_count; ++i)
            if (!blocks[i].used) free_slot = i;
        if (needs_tail && free_slot == block_count) result = memory_enomem;
    }
    if (result == 0) {
        // Removes each direct mapping's share of the range, as the same memory may be mapped at
        // several addresses. For a mapping of 0x10000 bytes at offset 0x10000, releasing 0x14000
        // to 0x18000 unmaps 0x4000 bytes from its start plus 0x4000.
        for (size_t i = 0; i < vma_count;) {
            const vma& v = vmas[i];
            uint64_t v_length = v.end - v.start;
            if (v.kind != vma_direct || v.offset >= last || first >= v.offset + v_length) {
                ++i;
                continue;
            }
            uint64_t a = std::max(first, v.offset), b = std::min(last, v.offset + v_length);
            unmap_locked(v.start + (a - v.offset), b - a);
            // The list changed: look again from the start of what is left.
            i = vma_first_ending_above(0);
        }
        for (size_t i = 0; i < block_high; ++i) {
            block& b = blocks[i];
            // Taken before any rewrite, since the tail may be stored over this same entry and
            // change b.
            uint64_t b_end = b.start + b.length;
            if (!b.used || b.start >= last || first >= b_end) continue;
            uint64_t cut_from = std::max(first, b.start), cut_to = std::min(last, b_end);
            live_bytes -= cut_to - cut_from;
            if (b_end > last) {
                // When a head remains, the tail needs its own slot; otherwise it reuses this one.
                // Releasing 0x4000 to 0x8000 from a block covering 0 to 0x10000 leaves a head of
                // length 0x4000 and a tail at 0x8000 of length 0x8000. A tail put in a later slot
                // is skipped when the loop reaches it, because it starts at last.
                size_t t = b.start < first ? free_slot : i;
                blocks[t] = {last, b_end - last, b.memory_type, 1};
                block_high = std::max(block_high, t + 1);
            }
            // If the tail has just replaced this entry, b.start equals last and b_end is above
            // last, so neither branch touches it.
            if (b.start < first)
                b.length = first - b.start;
            else if (b_end <= last)
                b.used = 0;
        }
        // Done after the unmapping loop, when no direct mapping in the table shows this range any
        // more.
        clear_section(first, length);
    }
    memory_unlock_exclusive();
    flush_hooks();
    return result;
}

// Unmaps a guest range, telling the back end beforehand when a hook is set and the arguments are
// well formed. In that case the hook runs before the memory lock is taken; otherwise notices go
// through the queue and are flushed afterwards.
int sceKernelMunmap(void* address, uint64_t length) {
    uint64_t a = reinterpret_cast<uint64_t>(address), first = 0, end = 0;
    bool direct =
        unmap_hook() && page_aligned(a) && length != 0 && page_span(a, length, &first, &end);
    if (direct) {
        // The role is held until the unmap is done, so nothing else reaches
        // the back end in between; whatever was queued goes first, so it
        // never hears of this unmap before the map it undoes.
        delivery_enter();
        // The hook is read again because it may have changed since the first test. It gets the
        // length up to the end computed by page_span, not the raw length.
        if (runtime_memory_hook unmap = unmap_hook()) unmap(a, end - a);
    }
    memory_lock_exclusive();
    const size_t before = hooks_queued();
    int r = unmap_locked(a, length);
    // unmap_locked may queue hooks of its own. Those added since the mark are dropped, because the
    // back end has already been told directly; entries queued earlier stay.
    if (direct) hooks_drop_since(before);
    memory_unlock_exclusive();
    // Limits the log to the first 40 calls, failed ones included.
    if (unmap_calls.fetch_add(1) < 40)
        printf("Runtime: unmapped %p, size=%llu\n", address,
               static_cast<unsigned long long>(length));
    if (direct)
        delivery_leave();
    else
        flush_hooks();
    return r;
}

int guest_munmap(void* address, uint64_t length) {
    return sceKernelMunmap(address, length);
}

int sceKernelReleaseFlexibleMemory(void* address, uint64_t length) {
    return sceKernelMunmap(address, length);
}

int sceKernelMapFlexibleMemory(void** address, uint64_t length, int prot, int flags) {
    uint64_t asked = address ? reinterpret_cast<uint64_t>(*address) : 0, where = asked;
    memory_lock_exclusive();
    int r =
        map_flexible_locked(address ? &where : nullptr, length, static_cast<uint32_t>(prot), flags);
    // Copied under the lock so the failure message reports the usage seen by this attempt.
    uint64_t in_use = flexible_bytes;
    memory_unlock_exclusive();
    flush_hooks();
    if (r != 0) {
        fprintf(stderr, "Runtime: flexible map of %llu bytes failed (0x%x), in use=%llu\n",
                static_cast<unsigned long long>(length), static_cast<unsigned>(r),
                static_cast<unsigned long long>(in_use));
        return r;
    }
    *address = reinterpret_cast<void*>(where);
    printf("Runtime: mapped flexible memory %p, size=%llu, prot=0x%x (asked %p, flags 0x%x)\n",
           reinterpret_cast<void*>(where), static_cast<unsigned long long>(length), prot,
           reinterpret_cast<void*>(asked), flags);
    return 0;
}

int sceKernelMapNamedFlexibleMemory(void** address, uint64_t length, int prot, int flags,
                                    const char*) {
    return sceKernelMapFlexibleMemory(address, length, prot, flags);
}

// Claims address space without access rights or backing memory. Unlike a fixed map, which can
// replace mappings, a fixed reservation is refused with memory_enomem if it touches any existing
// entry.
int sceKernelReserveVirtualRange(void** address, uint64_t length, int flags, uint64_t alignment) {
    if (alignment == 0) alignment = guest_page;
    if (!address || length == 0 || !page_aligned(length) || alignment < guest_page ||
        alignment > runtime_direct_memory_size() || !is_power_of_two(alignment))
        return memory_einval;
    uint64_t where = reinterpret_cast<uint64_t>(*address);
    memory_lock_exclusive();
    int r = 0;
    if (flags & map_fixed) {
        if (!range_fits(where, length)) r = memory_einval;
        // Starts at the first entry ending above the address, so only its start needs comparing
        // with the end of the range. The r == 0 test comes first and keeps a range that failed
        // range_fits from being added up.
        for (size_t i = vma_first_ending_above(where);
             r == 0 && i < vma_count && vmas[i].start < where + length; ++i)
            r = memory_enomem;
    }
    if (r == 0) r = place(&where, length, 0, flags, alignment, vma_reserved, 0, 0);
    memory_unlock_exclusive();
    flush_hooks();
    if (r != 0) return r;
    *address = reinterpret_cast<void*>(where);
    printf("Runtime: reserved virtual range %p, size=%llu\n", reinterpret_cast<void*>(where),
           static_cast<unsigned long long>(length));
    return 0;
}

int sceKernelMprotect(const void* address, uint64_t length, int prot) {
    memory_lock_exclusive();
    // The final -1 fills the place where batch operation 4 passes a memory type; this call has
    // none to give.
    int r = protect_locked(reinterpret_cast<uint64_t>(address), length, static_cast<uint32_t>(prot),
                           -1);
    memory_unlock_exclusive();
    flush_hooks();
    return r;
}

// Reports the widest run of touching mappings with equal protection around the address, whatever
// mix of direct and flexible they are. With 0x10000 to 0x14000 and 0x14000 to 0x1C000 both at
// protection 3, asking for 0x15000 returns 0x10000 to 0x1C000. Gaps and reserved ranges give
// memory_eacces, and null outputs are skipped.
int sceKernelQueryMemoryProtection(void* address, void** start, void** end, uint32_t* prot) {
    uint64_t a = reinterpret_cast<uint64_t>(address);
    memory_lock_shared();
    size_t i = vma_first_ending_above(a);
    if (i == vma_count || vmas[i].start > a || vmas[i].kind == vma_reserved) {
        memory_unlock_shared();
        return memory_eacces;
    }
    uint32_t p = vmas[i].prot;
    size_t first = i, last = i;
    while (first > 0 && vmas[first - 1].end == vmas[first].start &&
           vmas[first - 1].kind != vma_reserved && vmas[first - 1].prot == p)
        --first;
    while (last + 1 < vma_count && vmas[last].end == vmas[last + 1].start &&
           vmas[last + 1].kind != vma_reserved && vmas[last + 1].prot == p)
        ++last;
    if (start) *start = reinterpret_cast<void*>(vmas[first].start);
    if (end) *end = reinterpret_cast<void*>(vmas[last].end);
    if (prot) *prot = p;
    memory_unlock_shared();
    queries.fetch_add(1);
    return 0;
}

// Describes the single table entry at the address, without joining neighbours, and reports
// reserved ranges too. The caller must pass the exact record size.
int sceKernelVirtualQuery(const void* address, int flags, virtual_query_info* info,
                          uint64_t info_size) {
    if (!info || info_size != sizeof(virtual_query_info)) return memory_einval;
    uint64_t a = reinterpret_cast<uint64_t>(address);
    memory_lock_shared();
    size_t i = vma_first_ending_above(a);
    // Flag bit 0 lets an address in a gap resolve to the next entry above it. Past the last entry
    // the query fails either way.
    if (i == vma_count || (vmas[i].start > a && !(flags & 1))) {
        memory_unlock_shared();
        return memory_eacces;
    }
    const vma& v = vmas[i];
    // Clears the whole record first, so the unused end of name and the final field don't carry old
    // guest data.
    memset(info, 0, sizeof *info);
    info->start = v.start;
    info->end = v.end;
    info->offset = v.kind == vma_direct ? v.offset : 0;
    info->prot = v.prot;
    info->memory_type = v.memory_type;
    // Gives 0x11 for flexible, 0x12 for direct and 0 for reserved ranges.
    info->flags = (v.kind == vma_flexible ? 1u : 0u) | (v.kind == vma_direct ? 2u : 0u) |
                  (v.kind != vma_reserved ? 0x10u : 0u);
    strcpy(info->name, v.kind == vma_reserved ? "reserved"
                       : v.kind == vma_direct ? "direct"
                                              : "flexible");
    memory_unlock_shared();
    queries.fetch_add(1);
    return 0;
}

int sceKernelGetDirectMemoryType(int64_t offset, int* memory_type, int64_t* start, int64_t* end) {
    memory_lock_shared();
    // A negative offset goes straight to the not-found value instead of becoming a huge unsigned
    // one. The start and end returned are those of the whole block, not of the offset asked for.
    size_t b = offset < 0 ? block_count : block_at(static_cast<uint64_t>(offset));
    if (b != block_count) {
        if (memory_type) *memory_type = blocks[b].memory_type;
        if (start) *start = static_cast<int64_t>(blocks[b].start);
        if (end) *end = static_cast<int64_t>(blocks[b].start + blocks[b].length);
    }
    memory_unlock_shared();
    return b == block_count ? memory_eacces : 0;
}

// Runs the entries in order under one hold of the exclusive lock, so no other thread sees a
// half-done batch, and delivers hooks once at the end. It stops at the first failure without
// undoing earlier entries.
int sceKernelBatchMap2(batch_map_entry* entries, int count, int* processed, int flags) {
    if (!entries || count < 0) return memory_einval;
    int done = 0, r = 0;
    memory_lock_exclusive();
    for (; done < count; ++done) {
        batch_map_entry& e = entries[done];
        switch (e.operation) {
        case 0:
            // The entry's own start field is passed by address, so a map operation can return the
            // chosen address in the guest's array.
            r = map_direct_locked(&e.start, e.length, e.prot, flags, static_cast<int64_t>(e.offset),
                                  0);
            break;
        case 1:
            r = unmap_locked(e.start, e.length);
            break;
        case 2:
            r = protect_locked(e.start, e.length, e.prot, -1);
            break;
        case 3:
            r = map_flexible_locked(&e.start, e.length, e.prot, flags);
            break;
        case 4:
            r = protect_locked(e.start, e.length, e.prot, e.memory_type);
            break;
        default:
            r = memory_einval;
            break;
        }
        // Leaves before the increment, so done counts only completed entries and is also the index
        // of the failing one. If the third entry fails, processed receives 2.
        if (r != 0) break;
    }
    memory_unlock_exclusive();
    flush_hooks();
    if (processed) *processed = done;
    return r;
}

int sceKernelBatchMap(batch_map_entry* entries, int count, int* processed) {
    // Passing map_fixed makes each map entry go to the address in its start field.
    return sceKernelBatchMap2(entries, count, processed, map_fixed);
}

namespace {

// Links each guest import name to its host function. A new guest call needs a row here before
// runtime_memory_resolve can find it; the table length follows from the array.
runtime_export exports[] = {
    {"libkernel", "mmap", export_fn(guest_mmap)},
    {"libkernel", "msync", export_fn(guest_msync)},
    {"libkernel", "sceKernelGetDirectMemorySize", export_fn(sceKernelGetDirectMemorySize)},
    {"libkernel", "sceKernelAllocateDirectMemory", export_fn(sceKernelAllocateDirectMemory)},
    {"libkernel", "sceKernelMapDirectMemory", export_fn(sceKernelMapDirectMemory)},
    {"libkernel", "sceKernelMapNamedDirectMemory", export_fn(sceKernelMapNamedDirectMemory)},
    {"libkernel", "sceKernelReleaseDirectMemory", export_fn(sceKernelReleaseDirectMemory)},
    {"libkernel", "sceKernelMunmap", export_fn(sceKernelMunmap)},
    {"libkernel", "munmap", export_fn(guest_munmap)},
    {"libkernel", "sceKernelMapFlexibleMemory", export_fn(sceKernelMapFlexibleMemory)},
    {"libkernel", "sceKernelMapNamedFlexibleMemory", export_fn(sceKernelMapNamedFlexibleMemory)},
    {"libkernel", "sceKernelReleaseFlexibleMemory", export_fn(sceKernelReleaseFlexibleMemory)},
    {"libkernel", "sceKernelReserveVirtualRange", export_fn(sceKernelReserveVirtualRange)},
    {"libkernel", "sceKernelMprotect", export_fn(sceKernelMprotect)},
    {"libkernel", "sceKernelQueryMemoryProtection", export_fn(sceKernelQueryMemoryProtection)},
    {"libkernel", "sceKernelVirtualQuery", export_fn(sceKernelVirtualQuery)},
    {"libkernel", "sceKernelGetDirectMemoryType", export_fn(sceKernelGetDirectMemoryType)},
    {"libkernel", "sceKernelBatchMap", export_fn(sceKernelBatchMap)},
    {"libkernel", "sceKernelBatchMap2", export_fn(sceKernelBatchMap2)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void* runtime_memory_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}
