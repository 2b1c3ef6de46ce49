/*
 * Keeps two tables in step under one lock: the sorted guest mappings, and a gapless list of how
 * the host reservation is divided into placeholders and section views. A mapping request checks
 * its arguments, gets room in the tables, carves the host range, maps the view, then rewrites the
 * records and queues notes for the back end. Direct and flexible mappings share one section, with
 * the flexible pool placed after direct memory. The address range has to be reserved before
 * anything is carved, which creating the section takes care of.
 */
#include "runtime/memory_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "platform/memory.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"
#include "runtime/runtime_options.h"

namespace guest_memory {

// Growing this array can move it, so no pointer or reference to an entry may be kept across
// vma_reserve or split_at.
vma* vmas = nullptr;
size_t vma_count = 0;
block blocks[block_count];
size_t block_high = 0;
uint8_t* backing_base = nullptr;

size_t allocations = 0, maps = 0, flexible_maps = 0, protects = 0, fixed_replaced = 0;
uint64_t live_bytes = 0, flexible_bytes = 0;
std::atomic<size_t> queries{0}, protect_failures{0};

constinit thread_local unsigned exclusive_depth = 0;
std::atomic<uint64_t> table_generation{0};

namespace {

// Taken through the four lock functions below, which consult exclusive_depth; locking it directly
// would bypass the nesting count and the generation.
pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;

// Next address runtime_low_map will try; 0 means the start has not been chosen yet.
uint64_t low_next = 0;

// How the reservation is split into placeholders and views of the section:
// sorted, covering the guest range without gaps.
struct region {
    uint64_t start;
    uint64_t end;
    // Section offset shown at start; it has meaning only while mapped is set.
    uint64_t offset;
    uint32_t mapped;
};

region* regions = nullptr;
size_t region_count = 0, region_capacity = 0;
size_t vma_capacity = 0;
// One bit per page of the flexible pool, set while the page is in use. Bit 0 is the first page
// after direct memory in the section.
uint64_t flex_bitmap[flexible_pool_pages / 64];

// Stays -1 until pool() has both the section and its backing view.
int section = -1;

uint64_t low_start() {
    if (runtime_options().low_image) return 0x400000;
    return 0x800000000ull;
}

// Bit 1 is read, 2 is write and 4 is execute. Write brings read with it, so 2 and 3 give the same
// result, and 5 gives read and execute.
uint32_t low_prot(uint32_t flags) {
    uint32_t p = platform::prot_none;
    if (flags & 1) p |= platform::prot_read;
    if (flags & 2) p |= platform::prot_write | platform::prot_read;
    if (flags & 4) p |= platform::prot_exec;
    return p;
}

// The host protection a guest protection gives its pages.
uint32_t host_flags_of(uint32_t prot) {
    using namespace platform;
    // CPU and GPU bits count alike, since both reach the pages through the same host view. Write
    // is tested first because it implies read; execute without write also gives read.
    if (prot & (guest_cpu_write | guest_gpu_write))
        return (prot & guest_cpu_exec) ? prot_read | prot_write | prot_exec
                                       : prot_read | prot_write;
    if (prot & guest_cpu_exec) return prot_read | prot_exec;
    if (prot & (guest_cpu_read | guest_gpu_read)) return prot_read;
    return prot_none;
}

// Other threads may be running guest code: no exit handlers.
[[noreturn]] void regions_out_of_memory() {
    fputs("Out of memory (host regions)\n", stderr);
    runtime_exit_now(1);
}

// Binary search for the first region ending above the address. Because the regions have no gaps,
// that is the region containing it for any address in the guest range; at or past the end the
// result is region_count.
size_t region_index(uint64_t address) {
    size_t lo = 0, hi = region_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (regions[mid].end <= address)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// May move the array, so r must not refer to an entry of it; region_split passes a local copy for
// that reason.
void region_insert(size_t at, const region& r) {
    if (!grow(regions, region_capacity, region_count + 1)) regions_out_of_memory();
    memmove(regions + at + 1, regions + at, (region_count - at) * sizeof(region));
    regions[at] = r;
    ++region_count;
}

void region_erase(size_t from, size_t to) {
    memmove(regions + from, regions + to, (region_count - to) * sizeof(region));
    region_count -= to - from;
}

// Cuts region i in two at an address strictly inside it. The tail's offset advances by the length
// of the head, so both halves still describe the same section bytes.
void region_split(size_t i, uint64_t at) {
    region tail = regions[i];
    tail.start = at;
    tail.offset += at - regions[i].start;
    regions[i].end = at;
    region_insert(i + 1, tail);
}

// Makes [first, last) one region and returns its index. Bookkeeping only:
// the caller maps a view over it or puts the reservation back, each a single
// host call that replaces what was there, so the untouched head and tail of
// a split view keep their pages and protections.
size_t carve_host(uint64_t first, uint64_t last, bool* had_mapped) {
    if (first < guest_range_start || last > guest_range_end || first >= last || !region_count)
        win_fail("guest range outside the reservation", first, last - first, 0);
    size_t i = region_index(first);
    // After the split the wanted part is the new tail, hence i++. Carving pages 3 to 5 out of one
    // region of 10 pages splits at 3 (i becomes 1), then at 5, and returns 1 with regions 0-3, 3-5
    // and 5-10.
    if (regions[i].start < first) region_split(i++, first);
    // last is exclusive, so the region holding last - 1 is the final one touched; looking up last
    // itself could pick an untouched neighbour.
    size_t j = region_index(last - 1);
    if (regions[j].end > last) region_split(j, last);
    bool any = false;
    for (size_t k = i; k <= j; ++k)
        any |= regions[k].mapped != 0;
    *had_mapped = any;
    regions[i].end = last;
    regions[i].mapped = 0;
    regions[i].offset = 0;
    region_erase(i + 1, j + 1);
    return i;
}

// Joins placeholder i with placeholder neighbours. The following one is merged first, because
// erasing it leaves i valid; merging into the previous one shifts the indexes. Mapped regions are
// never joined, as each stands for a view of its own.
void region_coalesce(size_t i) {
    if (regions[i].mapped) return;
    if (i + 1 < region_count && !regions[i + 1].mapped) {
        regions[i].end = regions[i + 1].end;
        region_erase(i + 1, i + 2);
    }
    if (i > 0 && !regions[i - 1].mapped) {
        regions[i - 1].end = regions[i].end;
        region_erase(i, i + 1);
    }
}

void release_host(uint64_t first, uint64_t last) {
    bool had_mapped = false;
    size_t r = carve_host(first, last, &had_mapped);
    errno = 0;
    // A range that held placeholders only is still reserved, so the host call is needed only when
    // a view was there.
    if (had_mapped && !platform::rereserve(first, last - first))
        win_fail("UnmapViewOfFile2", first, last - first, errno);
    region_coalesce(r);
}

// Makes room for entries in advance. Callers do this before they touch the host, so that the later
// split_at and vma_insert calls cannot run out of memory halfway.
bool vma_reserve(size_t extra) {
    return grow(vmas, vma_capacity, vma_count + extra);
}

// Does not check capacity: the caller must have reserved the room and picked an index that keeps
// the order.
void vma_insert(size_t at, const vma& v) {
    memmove(vmas + at + 1, vmas + at, (vma_count - at) * sizeof(vma));
    vmas[at] = v;
    ++vma_count;
}

// Makes the address a boundary between records; nothing happens if it already is one or lies in a
// hole. Splitting 0x10000-0x20000 with offset 0x4000 at 0x14000 leaves a tail with offset 0x8000.
// Reserved records have no section bytes, so their offset is left alone.
int split_at(uint64_t address) {
    size_t i = vma_first_ending_above(address);
    if (i == vma_count || vmas[i].start >= address) return 0;
    if (!vma_reserve(1)) return -1;
    vma tail = vmas[i];
    tail.start = address;
    if (tail.kind != vma_reserved) tail.offset += address - vmas[i].start;
    vmas[i].end = address;
    vma_insert(i + 1, tail);
    return 0;
}

// Removes the records in the range, trimming those that cross its edges. It changes no host
// mapping, and it can add two records by splitting, so callers reserve that room first.
void drop_range(uint64_t from, uint64_t to) {
    if (split_at(from) != 0 || split_at(to) != 0) return;
    size_t i = vma_first_ending_above(from), j = i;
    while (j < vma_count && vmas[j].end <= to) {
        const vma& v = vmas[j];
        // Flexible pages go back to the pool here and are zeroed, so the next flexible mapping to
        // get them starts out clear. Direct memory keeps its contents, as it belongs to its
        // allocation and not to the mapping.
        if (v.kind == vma_flexible) {
            uint64_t length = v.end - v.start;
            flexible_bytes -= length;
            uint64_t page = (v.offset - runtime_direct_memory_size()) / guest_page;
            for (uint64_t p = page; p < page + length / guest_page; ++p)
                flex_bitmap[p / 64] &= ~(1ull << (p % 64));
            clear_section(v.offset, length);
        }
        ++j;
    }
    memmove(vmas + i, vmas + j, (vma_count - j) * sizeof(vma));
    vma_count -= j - i;
}

// Whether a fixed placement lies inside the guest range.
bool in_guest_range(uint64_t address, uint64_t length) {
    // The address is compared with the end first, so the subtraction cannot wrap.
    return address >= guest_range_start && address <= guest_range_end &&
           length <= guest_range_end - address;
}

} // namespace

void clear_section(uint64_t offset, uint64_t length) {
    if (!length) return;
    if (!platform::section_clear(section, offset, length)) memset(backing_base + offset, 0, length);
}

int host_protect(uint64_t address, uint64_t length, uint32_t flags) {
    uint64_t end = address + length;
    int result = 0;
    // Works view by view, skipping placeholders, so no host call spans two views. After a failure
    // it carries on with the rest and reports -1 at the end.
    for (size_t i = region_index(address); i < region_count && regions[i].start < end; ++i) {
        if (!regions[i].mapped) continue;
        uint64_t a = std::max(address, regions[i].start), b = std::min(end, regions[i].end);
        if (!platform::protect(reinterpret_cast<void*>(a), b - a, flags)) {
            protect_failures.fetch_add(1);
            result = -1;
        }
    }
    return result;
}

// Binary search on the exclusive ends: with records ending at 0x8000 and 0x10000, address 0x8000
// gives the second. The record found may start above the address when that lies in a hole, so
// callers check start too; vma_count means nothing ends above it.
size_t vma_first_ending_above(uint64_t address) {
    size_t lo = 0, hi = vma_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (vmas[mid].end <= address)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int pool() {
    if (section >= 0) return 0;
    // Takes the write lock itself, which nests when the caller already holds it.
    runtime_memory_reserve();
    uint64_t size = runtime_direct_memory_size() + flexible_pool_size;
    int fd = platform::section_create(size);
    if (fd < 0) {
        printf("Runtime: cannot create %llu MiB of guest memory (error %lu); is the page file "
               "large enough?\n",
               static_cast<unsigned long long>(size >> 20), static_cast<unsigned long>(errno));
        return -1;
    }
    void* view = platform::section_map_anywhere(fd, size);
    if (!view) {
        close(fd);
        return -1;
    }
    // Published only once both steps have succeeded, so a failed attempt leaves no trace and a
    // later call tries again.
    section = fd;
    backing_base = static_cast<uint8_t*>(view);
    return 0;
}

int place(uint64_t* address, uint64_t length, uint32_t prot, int flags, uint64_t alignment,
          uint32_t kind, int32_t memory_type, uint64_t offset) {
    bool fixed = flags & map_fixed;
    uint64_t candidate;
    if (fixed) {
        candidate = *address;
        if (!candidate || !page_aligned(candidate) || !range_fits(candidate, length) ||
            !in_guest_range(candidate, length))
            return memory_einval;
        if (flags & map_no_overwrite) {
            // Reservations do not count as occupied here: a fixed mapping may fill one even with
            // map_no_overwrite.
            for (size_t i = vma_first_ending_above(candidate);
                 i < vma_count && vmas[i].start < candidate + length; ++i)
                if (vmas[i].kind != vma_reserved) return memory_enomem;
        }
    } else {
        uint64_t hint = std::max(*address, guest_range_start);
        if (hint > guest_range_end) return memory_enomem;
        candidate = round_up(hint, alignment);
        size_t i = vma_first_ending_above(candidate);
        // First fit upwards from the hint, with reservations counting as occupied. Relative to an
        // aligned base, take records 0-0x14000 and 0x20000-0x30000, length and alignment 0x10000:
        // the candidate goes from 0 to 0x20000, still collides, and settles at 0x30000.
        for (;;) {
            if (candidate > guest_range_end || length > guest_range_end - candidate)
                return memory_enomem;
            if (i == vma_count || vmas[i].start >= candidate + length) break;
            candidate = round_up(vmas[i].end, alignment);
            while (i < vma_count && vmas[i].end <= candidate)
                ++i;
        }
    }
    uint64_t last = candidate + length;
    // Room for two splits and the new entry, so that nothing fails once the
    // host mapping has changed.
    if (!vma_reserve(3)) return memory_enomem;

    bool had_mapped = false;
    // From here on no error code is returned; a host failure goes to win_fail, because the region
    // list has already changed.
    size_t r = carve_host(candidate, last, &had_mapped);
    errno = 0;
    if (kind != vma_reserved) {
        if (!platform::section_map_fixed(candidate, length, section, offset, host_flags_of(prot)))
            win_fail("MapViewOfFile3", candidate, length, errno);
        regions[r].mapped = 1;
        regions[r].offset = offset;
    } else {
        if (had_mapped && !platform::rereserve(candidate, length))
            win_fail("UnmapViewOfFile2", candidate, length, errno);
        region_coalesce(r);
    }

    // Must run before drop_range, which removes the records it reads, and before the map note, so
    // the back end hears of the old mapping's end first. A placement that is not fixed lands on
    // free space and replaces nothing.
    if (kind != vma_reserved && fixed) {
        for (size_t i = vma_first_ending_above(candidate); i < vma_count && vmas[i].start < last;
             ++i) {
            if (vmas[i].kind == vma_reserved) continue;
            uint64_t a = std::max(candidate, vmas[i].start), b = std::min(last, vmas[i].end);
            queue_hook(note_unmap, a, b - a);
            ++fixed_replaced;
        }
    }
    drop_range(candidate, last);
    vma v{candidate,
          last,
          kind,
          prot,
          kind == vma_direct ? memory_type : 0,
          0,
          kind == vma_reserved ? 0 : offset};
    // Nothing overlaps the range any more, so the first record ending above its start is the one
    // the new record goes in front of.
    vma_insert(vma_first_ending_above(candidate), v);
    if (kind == vma_flexible) flexible_bytes += length;
    if (kind != vma_reserved) queue_hook(note_map, candidate, length);
    *address = candidate;
    return 0;
}

int unmap_locked(uint64_t address, uint64_t length) {
    uint64_t first, end;
    if (!page_aligned(address) || length == 0 || !page_span(address, length, &first, &end))
        return memory_einval;
    // Room for the two splits drop_range may make at the edges, obtained before any view is
    // released.
    if (!vma_reserve(2)) return memory_enomem;
    // Holes and reservations in the range are not errors. The loop leaves the records alone, so
    // the index stays valid; drop_range then removes them all, reservations included.
    for (size_t i = vma_first_ending_above(address); i < vma_count && vmas[i].start < end; ++i) {
        if (vmas[i].kind == vma_reserved) continue;
        uint64_t a = std::max(address, vmas[i].start), b = std::min(end, vmas[i].end);
        queue_hook(note_unmap, a, b - a);
        release_host(a, b);
    }
    drop_range(address, end);
    return 0;
}

size_t block_at(uint64_t offset) {
    for (size_t i = 0; i < block_high; ++i)
        if (blocks[i].used && blocks[i].start <= offset &&
            offset - blocks[i].start < blocks[i].length)
            return i;
    return block_count;
}

// Steps from the end of one block to the next, so adjacent allocations can back one mapping. With
// blocks 0-0x8000 and 0x8000-0x10000, offset 0x4000 and length 0x8000 moves 0x4000, 0x8000,
// 0x10000 and succeeds. The caller makes sure the sum does not wrap.
bool blocks_cover(uint64_t offset, uint64_t length) {
    uint64_t end = offset + length;
    for (uint64_t pos = offset; pos < end;) {
        size_t b = block_at(pos);
        if (b == block_count) return false;
        pos = blocks[b].start + blocks[b].length;
    }
    return true;
}

int map_direct_locked(uint64_t* address, uint64_t length, uint32_t prot, int flags, int64_t offset,
                      uint64_t alignment) {
    if (!address || offset < 0) return memory_einval;
    if (alignment == 0) alignment = guest_page;
    uint64_t phys = static_cast<uint64_t>(offset);
    if (!page_aligned(phys) || !page_aligned(length) || length == 0 || alignment < guest_page ||
        !is_power_of_two(alignment) || alignment > runtime_direct_memory_size() ||
        (prot & ~guest_prot_mask))
        return memory_einval;
    if (!range_fits(phys, length) || !blocks_cover(phys, length)) return memory_einval;
    // blocks_cover has just succeeded for a length above 0, so block_at finds a block. A mapping
    // over several blocks takes the type of the first.
    int32_t type = blocks[block_at(phys)].memory_type;
    int r = place(address, length, prot, flags, alignment, vma_direct, type, phys);
    if (r == 0) ++maps;
    return r;
}

int map_flexible_locked(uint64_t* address, uint64_t length, uint32_t prot, int flags) {
    if ((prot & ~guest_prot_mask) || length == 0 || !page_aligned(length) || !address)
        return memory_einval;
    // The first comparison keeps the sum in the second from wrapping.
    if (length > flexible_limit || flexible_bytes + length > flexible_limit) return memory_enomem;
    if (pool() != 0) return memory_enomem;
    uint64_t pages = length / guest_page, run = 0, first = 0;
    // Looks for the first run of free pages long enough; they must be contiguous because a mapping
    // records a single section offset.
    for (uint64_t p = 0; p < flexible_pool_pages && run < pages; ++p) {
        // A full word is skipped at once: at p = 128, adding 63 and the loop's own step gives 192.
        if (flex_bitmap[p / 64] == ~0ull && p % 64 == 0) {
            run = 0;
            p += 63;
            continue;
        }
        if (flex_bitmap[p / 64] & (1ull << (p % 64))) {
            run = 0;
            continue;
        }
        if (run++ == 0) first = p;
    }
    if (run < pages) return memory_enomem;
    // Marked before place, which may drop older flexible mappings in the same range: their pages
    // were still marked during the search, so the clearing cannot hit the new ones.
    for (uint64_t p = first; p < first + pages; ++p)
        flex_bitmap[p / 64] |= 1ull << (p % 64);
    uint64_t offset = runtime_direct_memory_size() + first * guest_page;
    int r = place(address, length, prot, flags, guest_page, vma_flexible, 0, offset);
    if (r == 0) {
        ++flexible_maps;
        return 0;
    }
    for (uint64_t p = first; p < first + pages; ++p)
        flex_bitmap[p / 64] &= ~(1ull << (p % 64));
    clear_section(offset, length);
    return r;
}

int protect_locked(uint64_t address, uint64_t length, uint32_t prot, int32_t memory_type) {
    if (prot & ~guest_prot_mask) return memory_einval;
    uint64_t start, end;
    if (!page_span(address, length, &start, &end)) return memory_einval;
    size_t i = vma_first_ending_above(start);
    // Checks that mappings cover the range without a hole or reservation before anything is
    // changed.
    for (uint64_t pos = start; pos < end; ++i) {
        if (i == vma_count || vmas[i].start > pos || vmas[i].kind == vma_reserved)
            return memory_einval;
        pos = vmas[i].end;
    }
    // With room for both edge splits secured here, the records can follow once the host protection
    // has changed.
    if (!vma_reserve(2)) return memory_enomem;
    if (end > start && host_protect(start, end - start, host_flags_of(prot)) != 0)
        return memory_einval;
    if (split_at(start) != 0 || split_at(end) != 0) return memory_enomem;
    for (size_t k = vma_first_ending_above(start); k < vma_count && vmas[k].start < end; ++k) {
        vmas[k].prot = prot;
        if (memory_type != -1) vmas[k].memory_type = memory_type;
    }
    if (end > start) queue_hook(note_invalidate, start, end - start);
    ++protects;
    return 0;
}

} // namespace guest_memory

using namespace guest_memory;

// Only the outermost call on a thread locks and makes the generation odd. A thread must not call
// this while holding just the read lock, since it would wait for itself.
void memory_lock_exclusive() {
    if (exclusive_depth++ == 0) {
        pthread_rwlock_wrlock(&lock);
        table_generation.fetch_add(1);
    }
}

void memory_unlock_exclusive() {
    if (--exclusive_depth == 0) {
        // Made even before the lock is released, so a reader that then gets the lock can cache
        // records under a stable generation.
        table_generation.fetch_add(1);
        pthread_rwlock_unlock(&lock);
    }
}

void memory_lock_shared() {
    // A thread inside its own write section already has access, and read-locking there would
    // deadlock. Lock and unlock must therefore see the same depth: sections have to nest properly.
    if (exclusive_depth == 0) pthread_rwlock_rdlock(&lock);
}

void memory_unlock_shared() {
    if (exclusive_depth == 0) pthread_rwlock_unlock(&lock);
}

uint64_t memory_table_generation() {
    return table_generation.load();
}

void win_fail(const char* what, uint64_t address, uint64_t size, int error) {
    runtime_stop("STOP: %s failed at %p (+0x%llx), error %lu\n", what,
                 reinterpret_cast<void*>(address), static_cast<unsigned long long>(size),
                 static_cast<unsigned long>(error));
}

void runtime_memory_reserve() {
    memory_lock_exclusive();
    // An empty region list means nothing is reserved yet, so repeated calls do nothing. The list
    // starts as one placeholder over the whole guest range, which carve_host then divides.
    if (region_count == 0) {
        errno = 0;
        if (!platform::reserve_fixed(guest_range_start, guest_range_end - guest_range_start))
            win_fail("reserving the PS4 address range (link with --disable-high-entropy-va)",
                     guest_range_start, guest_range_end - guest_range_start, errno);
        if (!grow(regions, region_capacity, list_initial)) regions_out_of_memory();
        regions[0] = {guest_range_start, guest_range_end, 0, 0};
        region_count = 1;
    }
    memory_unlock_exclusive();
}

void* runtime_low_map(size_t size, uint32_t flags) {
    memory_lock_exclusive();
    if (low_next == 0) low_next = low_start();
    uint64_t rounded = round_up(size, guest_page);
    void* result = nullptr;
    while (low_next + rounded <= guest_range_start) {
        uint64_t at = low_next;
        bool ok = platform::commit_at(at, rounded, low_prot(flags));
        // Moves on whether or not the commit worked, so an address the host refuses is passed over
        // and none is handed out twice. The result is null once the next piece would reach into
        // the guest range.
        low_next += rounded + 0x10000;
        if (ok) {
            result = reinterpret_cast<void*>(at);
            break;
        }
    }
    memory_unlock_exclusive();
    return result;
}

// Also the section offset at which the flexible pool begins, so it must not change once the
// section exists.
uint64_t runtime_direct_memory_size() {
    return runtime_options().dmem_size;
}
