/*
 * Gives the guest its address space: one shared section backs direct and flexible memory, and
 * views of it are placed in a range reserved up front. The region list records what the host has
 * in that range, the vma list what the guest mapped, and the block table which direct memory is
 * allocated. A change takes the write lock, checks its arguments, replaces the host view, updates
 * the vma list and queues notes for the GPU back end, which are delivered after unlocking. Queries
 * take the read lock, or answer from a per-thread cache checked against a generation counter.
 */
#include "runtime/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/gs_slot.h"
#include "platform/memory.h"
#include "runtime/compat.h"
#include "runtime/exports.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"
#include "runtime/thread.h"

namespace {

// Guards the region and vma lists, the block table, the flexible bitmap, the section and the plain
// counters. Take it through the memory_lock functions, which also keep the depth and the
// generation.
pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
// Write sections this thread has open. Above 0 its further lock calls, shared ones included, do
// not touch the rwlock, which it already owns.
thread_local unsigned exclusive_depth = 0;
// Odd while a write section is open and even otherwise; each outermost section raises it by 2,
// which makes older cache entries stale.
std::atomic<uint64_t> table_generation{0};

// Next address runtime_low_map tries; 0 until its first call.
uint64_t low_next = 0;

// ---- data model ----

struct region {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint32_t mapped;
};

// A stretch of the address space as the guest sees it. Entries are sorted and do not overlap, and
// a gap between them is free. offset is a section offset: the physical offset for direct memory, a
// place past the direct memory for flexible memory, and 0 for a reserved range.
struct vma {
    uint64_t start;
    uint64_t end;
    uint32_t kind;
    uint32_t prot;
    int32_t memory_type;
    uint32_t zero;
    uint64_t offset;
};

// One allocation of direct memory, by physical offset. The table is not sorted, and used blocks do
// not overlap.
struct block {
    uint64_t start;
    uint64_t length;
    int32_t memory_type;
    uint32_t used;
};

constexpr size_t block_count = 4096;
constexpr size_t list_initial = 256;

region* regions = nullptr;
size_t region_count = 0, region_capacity = 0;
vma* vmas = nullptr;
size_t vma_count = 0, vma_capacity = 0;
block blocks[block_count];
// One past the highest table entry ever used: scans stop there.
size_t block_high = 0;
// One bit for each guest page of the flexible pool, set while the page belongs to a mapping.
uint64_t flex_bitmap[flexible_pool_pages / 64];

// The section stays -1 until pool() makes it. backing_base is a second view of the whole section,
// through which the host reaches guest memory whatever protection the guest's own view has.
int section = -1;
uint8_t* backing_base = nullptr;

size_t allocations = 0, maps = 0, flexible_maps = 0, protects = 0, fixed_replaced = 0;
uint64_t live_bytes = 0, flexible_bytes = 0;
std::atomic<size_t> queries{0};
std::atomic<size_t> protect_failures{0};
std::atomic<unsigned> unmap_calls{0};

// ---- notifications ----

enum : uint32_t { note_map = 0, note_unmap = 1, note_invalidate = 2 };

// A change waiting for the back end. The callback is looked up at delivery, not stored here.
struct hook_note {
    uint32_t kind;
    uint32_t zero;
    uint64_t address;
    uint64_t length;
};

std::atomic<runtime_memory_hook> hook_map{nullptr}, hook_unmap{nullptr}, hook_invalidate{nullptr};

// One thread at a time delivers: it runs the callbacks oldest note first
// until the queue is empty, so the back end sees the changes in the order
// they were queued (under the memory lock), whichever thread made them. A
// thread whose change finds another thread delivering leaves its notes to
// that thread and goes on: nobody ever blocks behind a callback, which may
// itself be waiting for that very thread (through the GPU or the back end's
// own locks). Only a guest unmap and hook registration wait for the
// delivery role, because they must reach the back end before they return.
//
// `delivery` guards the queue and `delivering`; it is taken under the
// memory lock (never the other way round) and never held across a callback.
pthread_mutex_t delivery = PTHREAD_MUTEX_INITIALIZER;
// Signalled when the delivery role becomes free, for the threads waiting in delivery_enter.
pthread_cond_t delivery_free = PTHREAD_COND_INITIALIZER;
bool delivering = false;
// Above 0 on the delivering thread: a callback that changes mappings has its
// own notes delivered at once, on the same thread.
thread_local unsigned delivery_depth = 0;
// FIFO: live entries are [pending_head, pending_count).
hook_note* pending = nullptr;
size_t pending_head = 0, pending_count = 0, pending_capacity = 0;
// Lets a change with nothing to deliver skip the delivery lock.
std::atomic<size_t> pending_size{0};

// ---- region cache ----

struct cache_entry {
    // Copy of a vma, valid only while table_generation still has this value. A fresh entry has
    // start and end 0 and so matches no address.
    uint64_t generation;
    uint64_t start;
    uint64_t end;
    uint32_t kind;
    uint32_t zero;
    uint64_t offset;
};

thread_local cache_entry region_cache[8];
thread_local unsigned region_cache_next = 0;

bool toggle_started = false;

// ---- helpers ----

uint64_t round_up(uint64_t v, uint64_t a) {
    return (v + a - 1) & ~(a - 1);
}
bool is_power_of_two(uint64_t v) {
    return v && !(v & (v - 1));
}
bool page_aligned(uint64_t v) {
    return (v & (guest_page - 1)) == 0;
}

// Every range handed in is checked with this before anything rounds it.
bool range_fits(uint64_t address, uint64_t length) {
    // Compares by subtraction, as address + length could itself wrap and look small.
    return length <= UINT64_MAX - address;
}

// [address, address + length) widened to whole pages; false when the range,
// or its rounding, passes the top of the address space.
bool page_span(uint64_t address, uint64_t length, uint64_t* first, uint64_t* end) {
    if (!range_fits(address, length) || address + length > UINT64_MAX - (guest_page - 1))
        return false;
    *first = address & ~(guest_page - 1);
    *end = round_up(address + length, guest_page);
    return true;
}

// Whether a fixed placement lies inside the guest range.
bool in_guest_range(uint64_t address, uint64_t length) {
    // The address is tested against the end first, so that the subtraction cannot wrap.
    return address >= guest_range_start && address <= guest_range_end &&
           length <= guest_range_end - address;
}

// The variable counts as set when its value is not empty and does not begin with 0.
uint64_t low_start() {
    const char* v = getenv("ZARN_LOW_IMAGE");
    if (v && v[0] != '\0' && v[0] != '0') return 0x400000;
    return 0x800000000ull;
}

uint32_t low_prot(uint32_t flags) {
    uint32_t p = platform::prot_none;
    if (flags & 1) p |= platform::prot_read;
    // A writable page is made readable too.
    if (flags & 2) p |= platform::prot_write | platform::prot_read;
    if (flags & 4) p |= platform::prot_exec;
    return p;
}

// The host protection a guest protection gives its pages.
uint32_t host_flags_of(uint32_t prot) {
    using namespace platform;
    // GPU access counts like CPU access, because both go to the same host pages. Write implies
    // read, and execute implies read as well.
    if (prot & (guest_cpu_write | guest_gpu_write))
        return (prot & guest_cpu_exec) ? prot_read | prot_write | prot_exec
                                       : prot_read | prot_write;
    if (prot & guest_cpu_exec) return prot_read | prot_exec;
    if (prot & (guest_cpu_read | guest_gpu_read)) return prot_read;
    return prot_none;
}

// Doubles the capacity until it fits: from 256, a need of 300 gives 512. On failure the old list
// and capacity stay as they were. The elements are moved by realloc, so T must be plain data.
template <typename T> bool grow(T*& list, size_t& capacity, size_t needed) {
    if (needed <= capacity) return true;
    size_t next = capacity ? capacity : list_initial;
    while (next < needed)
        next *= 2;
    void* p = realloc(list, next * sizeof(T));
    if (!p) return false;
    list = static_cast<T*>(p);
    capacity = next;
    return true;
}

void clear_section(uint64_t offset, uint64_t length) {
    if (!length) return;
    // When the platform cannot clear the stretch itself, zeros are written through the host's own
    // view. Freed memory thus reads as zero when it is handed out again.
    if (!platform::section_clear(section, offset, length)) memset(backing_base + offset, 0, length);
}

// ---- host regions ----

// Other threads may be running guest code: no exit handlers.
[[noreturn]] void regions_out_of_memory() {
    fputs("Out of memory (host regions)\n", stderr);
    runtime_exit_now(1);
}

// Binary search for the first region that ends above the address. As the regions leave no gaps,
// that is the one holding any address inside the reservation.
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

// Room is made before anything moves. Indices at or above the insertion point shift by one, and
// pointers into the list may go stale.
void region_insert(size_t at, const region& r) {
    if (!grow(regions, region_capacity, region_count + 1)) regions_out_of_memory();
    memmove(regions + at + 1, regions + at, (region_count - at) * sizeof(region));
    regions[at] = r;
    ++region_count;
}

// Removes the entries [from, to). The caller must have extended a neighbour over them, or the list
// would get a gap.
void region_erase(size_t from, size_t to) {
    memmove(regions + from, regions + to, (region_count - to) * sizeof(region));
    region_count -= to - from;
}

void region_split(size_t i, uint64_t at) {
    // Copied before region_insert, which may move the array. A region starting at 0x10000 with
    // offset 0x50000, split at 0x14000, gives a tail with offset 0x54000.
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
    // The head keeps index i and stays outside the range; the increment moves to the part that
    // begins at first.
    if (regions[i].start < first) region_split(i++, first);
    size_t j = region_index(last - 1);
    // Splitting at last leaves region j ending exactly there, so regions i to j now make up the
    // range.
    if (regions[j].end > last) region_split(j, last);
    bool any = false;
    for (size_t k = i; k <= j; ++k)
        any |= regions[k].mapped != 0;
    *had_mapped = any;
    // The first region is stretched over the range before the others are erased, which keeps the
    // list free of gaps.
    regions[i].end = last;
    regions[i].mapped = 0;
    regions[i].offset = 0;
    region_erase(i + 1, j + 1);
    return i;
}

// Joins a bare region with bare neighbours, so the list does not fill up with fragments. Mapped
// regions are left alone. Index i may no longer be valid afterwards, since the region can be
// merged into the one before it.
void region_coalesce(size_t i) {
    if (regions[i].mapped) return;
    // The following neighbour goes first, because merging into the previous one removes entry i.
    if (i + 1 < region_count && !regions[i + 1].mapped) {
        regions[i].end = regions[i + 1].end;
        region_erase(i + 1, i + 2);
    }
    if (i > 0 && !regions[i - 1].mapped) {
        regions[i - 1].end = regions[i].end;
        region_erase(i, i + 1);
    }
}

// Puts the bare reservation back over a range, so that no unrelated host allocation can land
// there. A failure stops the program, as the region list has already changed.
void release_host(uint64_t first, uint64_t last) {
    bool had_mapped = false;
    size_t r = carve_host(first, last, &had_mapped);
    // Cleared so that the message cannot show an error left by an earlier call.
    errno = 0;
    if (had_mapped && !platform::rereserve(first, last - first))
        win_fail("UnmapViewOfFile2", first, last - first, errno);
    region_coalesce(r);
}

// Applies host protection to the mapped parts of a range, one call for each region, and skips bare
// reservation. A failure is counted and gives -1, but the remaining regions are still handled. It
// changes no list, so the read lock is enough.
int host_protect(uint64_t address, uint64_t length, uint32_t flags) {
    uint64_t end = address + length;
    int result = 0;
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

// ---- guest mappings ----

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

// Makes room in advance, so that later splits and inserts cannot fail halfway through a change.
bool vma_reserve(size_t extra) {
    return grow(vmas, vma_capacity, vma_count + extra);
}

// Needs room from vma_reserve, and the index that keeps the list sorted.
void vma_insert(size_t at, const vma& v) {
    memmove(vmas + at + 1, vmas + at, (vma_count - at) * sizeof(vma));
    vmas[at] = v;
    ++vma_count;
}

// Makes the address a boundary between entries. Nothing is done when it already is one or lies in
// a gap; -1 means there was no memory for the extra entry.
int split_at(uint64_t address) {
    size_t i = vma_first_ending_above(address);
    if (i == vma_count || vmas[i].start >= address) return 0;
    if (!vma_reserve(1)) return -1;
    vma tail = vmas[i];
    tail.start = address;
    // A reserved entry has no backing, so its offset stays 0.
    if (tail.kind != vma_reserved) tail.offset += address - vmas[i].start;
    vmas[i].end = address;
    vma_insert(i + 1, tail);
    return 0;
}

// Takes [from, to) out of the vma list and gives the flexible pages in it back to the pool. It
// does not touch the host view, which the callers have replaced beforehand. Direct memory keeps
// its contents, as its blocks are still allocated.
void drop_range(uint64_t from, uint64_t to) {
    // Callers reserve room for these two splits before they change the host mapping.
    if (split_at(from) != 0 || split_at(to) != 0) return;
    size_t i = vma_first_ending_above(from), j = i;
    while (j < vma_count && vmas[j].end <= to) {
        const vma& v = vmas[j];
        if (v.kind == vma_flexible) {
            uint64_t length = v.end - v.start;
            flexible_bytes -= length;
            // Flexible offsets begin where direct memory ends: an offset of the direct size plus 3
            // pages is page 3 of the pool.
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

runtime_memory_hook hook_of(uint32_t kind) {
    return kind == note_map     ? hook_map.load()
           : kind == note_unmap ? hook_unmap.load()
                                : hook_invalidate.load();
}

// Caller holds the memory write lock.
void queue_hook(uint32_t kind, uint64_t address, uint64_t length) {
    // Without a registered callback nothing is queued; runtime_memory_set_gpu_hooks replays the
    // existing mappings when a back end arrives.
    if (!hook_of(kind)) return;
    pthread_mutex_lock(&delivery);
    // When the array is full, the space of delivered notes at the front is reused before the array
    // grows.
    if (pending_count == pending_capacity && pending_head > 0) {
        memmove(pending, pending + pending_head,
                (pending_count - pending_head) * sizeof(hook_note));
        pending_count -= pending_head;
        pending_head = 0;
    }
    if (!grow(pending, pending_capacity, pending_count + 1))
        runtime_stop("STOP: GPU hook queue allocation failed\n");
    pending[pending_count++] = {kind, 0, address, length};
    pending_size.fetch_add(1);
    pthread_mutex_unlock(&delivery);
}

// Caller holds `delivery` and the delivery role; returns with the queue
// empty and `delivery` held.
void deliver_queued() {
    while (pending_head != pending_count) {
        // Copied, because the queue may move while the lock is released for the callback.
        hook_note n = pending[pending_head++];
        // An empty queue starts again at index 0, so its space is reused.
        if (pending_head == pending_count) pending_head = pending_count = 0;
        pending_size.fetch_sub(1);
        pthread_mutex_unlock(&delivery);
        // The callback may have been removed since the note was queued, in which case the note is
        // dropped.
        if (runtime_memory_hook hook = hook_of(n.kind)) hook(n.address, n.length);
        pthread_mutex_lock(&delivery);
    }
}

// Delivers what is queued, unless another thread is delivering: then that
// thread delivers it, after what it is running now.
void flush_hooks() {
    // A thread still inside a write section leaves the queue to its
    // outermost release.
    if (exclusive_depth > 0 || pending_size.load() == 0) return;
    pthread_mutex_lock(&delivery);
    // A depth above 0 means this call comes from inside a callback on the delivering thread. It
    // must go on, since delivering is then set by this very thread.
    if (delivery_depth == 0 && delivering) {
        pthread_mutex_unlock(&delivery);
        return;
    }
    if (delivery_depth++ == 0) delivering = true;
    deliver_queued();
    if (--delivery_depth == 0) {
        delivering = false;
        pthread_cond_broadcast(&delivery_free);
    }
    pthread_mutex_unlock(&delivery);
}

// Takes the delivery role, waiting while another thread holds it, and
// delivers what was queued before. Must not be called with the memory lock
// held.
void delivery_enter() {
    pthread_mutex_lock(&delivery);
    // A nested call skips the wait: the thread would otherwise wait for itself.
    if (delivery_depth++ == 0) {
        while (delivering)
            pthread_cond_wait(&delivery_free, &delivery);
        delivering = true;
    }
    deliver_queued();
    pthread_mutex_unlock(&delivery);
}

// Delivers what was queued meanwhile, by any thread, and gives the role up.
void delivery_leave() {
    pthread_mutex_lock(&delivery);
    // Emptied before the role is given up, because other threads that found it taken left their
    // notes here.
    deliver_queued();
    if (--delivery_depth == 0) {
        delivering = false;
        pthread_cond_broadcast(&delivery_free);
    }
    pthread_mutex_unlock(&delivery);
}

std::atomic<uint64_t>& mask() {
    return runtime_disabled_optimizations;
}

// Makes the section and the host's view of it on first use; the caller holds the write lock.
// Returns 0 when they exist and -1 on failure.
int pool() {
    if (section >= 0) return 0;
    // Takes the write lock again, which works because the lock counts its depth.
    runtime_memory_reserve();
    // Direct memory fills the start of the section and the flexible pool follows it.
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
    // Set only once the view exists, so a failed attempt leaves -1 and a later call tries again.
    section = fd;
    backing_base = static_cast<uint8_t*>(view);
    return 0;
}

// Places one mapping or reservation, and writes the chosen address back through address. It picks
// and checks the range, reserves list room, replaces the host view, queues notes for what was
// covered, then swaps the vma entries. Refusals come before the host mapping changes; after that a
// host failure stops the program, so the lists and the host cannot disagree. The caller holds the
// write lock, and alignment applies only when the address is not fixed.
int place(uint64_t* address, uint64_t length, uint32_t prot, int flags, uint64_t alignment,
          uint32_t kind, int32_t memory_type, uint64_t offset) {
    bool fixed = flags & map_fixed;
    uint64_t candidate;
    if (fixed) {
        candidate = *address;
        if (!candidate || !page_aligned(candidate) || !range_fits(candidate, length) ||
            !in_guest_range(candidate, length))
            return memory_einval;
        // With this flag a fixed mapping may fill a reserved range but not cover mapped memory.
        // Without it, whatever lies in the range is replaced.
        if (flags & map_no_overwrite) {
            for (size_t i = vma_first_ending_above(candidate);
                 i < vma_count && vmas[i].start < candidate + length; ++i)
                if (vmas[i].kind != vma_reserved) return memory_enomem;
        }
    } else {
        // The address is only a hint here: the search starts there, or at the range start if that
        // is higher, and takes the first gap that fits. Addresses below the hint are not tried.
        uint64_t hint = std::max(*address, guest_range_start);
        if (hint > guest_range_end) return memory_enomem;
        candidate = round_up(hint, alignment);
        size_t i = vma_first_ending_above(candidate);
        for (;;) {
            if (candidate > guest_range_end || length > guest_range_end - candidate)
                return memory_enomem;
            if (i == vma_count || vmas[i].start >= candidate + length) break;
            // Jumps past the entry in the way. With an alignment of 0x10000 and an entry covering
            // 0x4000 bytes from an aligned base, the next candidate is base + 0x10000. Reserved
            // entries block the search as well.
            candidate = round_up(vmas[i].end, alignment);
            // Rounding may have stepped over further short entries; they are skipped so that i
            // again ends above the candidate.
            while (i < vma_count && vmas[i].end <= candidate)
                ++i;
        }
    }
    uint64_t last = candidate + length;
    // Room for two splits and the new entry, so that nothing fails once the
    // host mapping has changed.
    if (!vma_reserve(3)) return memory_enomem;

    bool had_mapped = false;
    size_t r = carve_host(candidate, last, &had_mapped);
    errno = 0;
    if (kind != vma_reserved) {
        // Replaces the old view in one host call, so the range is not left open in between.
        if (!platform::section_map_fixed(candidate, length, section, offset, host_flags_of(prot)))
            win_fail("MapViewOfFile3", candidate, length, errno);
        regions[r].mapped = 1;
        regions[r].offset = offset;
    } else {
        // Needed only where a view was; a bare stretch is already reserved.
        if (had_mapped && !platform::rereserve(candidate, length))
            win_fail("UnmapViewOfFile2", candidate, length, errno);
        region_coalesce(r);
    }

    // Only a fixed placement can overlap existing mappings. The notes are queued while the vma
    // list still shows them, and before the map note below, so the back end hears of the unmap
    // first.
    if (kind != vma_reserved && fixed) {
        for (size_t i = vma_first_ending_above(candidate); i < vma_count && vmas[i].start < last;
             ++i) {
            if (vmas[i].kind == vma_reserved) continue;
            uint64_t a = std::max(candidate, vmas[i].start), b = std::min(last, vmas[i].end);
            queue_hook(note_unmap, a, b - a);
            ++fixed_replaced;
        }
    }
    // Flexible pages covered by the new mapping are released only now. Their bits were still set
    // when the new pages were chosen, so clearing them cannot touch the new mapping.
    drop_range(candidate, last);
    vma v{candidate,
          last,
          kind,
          prot,
          kind == vma_direct ? memory_type : 0,
          0,
          kind == vma_reserved ? 0 : offset};
    // The index is looked up again, since drop_range may have split and removed entries.
    vma_insert(vma_first_ending_above(candidate), v);
    if (kind == vma_flexible) flexible_bytes += length;
    if (kind != vma_reserved) queue_hook(note_map, candidate, length);
    *address = candidate;
    return 0;
}

// Unmaps whole pages: the address must be aligned, and the length is rounded up. A range with
// nothing mapped in it succeeds too, and reservations inside it are removed. The caller holds the
// write lock and sees to the delivery of the notes.
int unmap_locked(uint64_t address, uint64_t length) {
    uint64_t first, end;
    if (!page_aligned(address) || length == 0 || !page_span(address, length, &first, &end))
        return memory_einval;
    // Room for the splits at both ends, so drop_range cannot fail after views have been released.
    if (!vma_reserve(2)) return memory_enomem;
    for (size_t i = vma_first_ending_above(address); i < vma_count && vmas[i].start < end; ++i) {
        if (vmas[i].kind == vma_reserved) continue;
        uint64_t a = std::max(address, vmas[i].start), b = std::min(end, vmas[i].end);
        queue_hook(note_unmap, a, b - a);
        release_host(a, b);
    }
    drop_range(address, end);
    return 0;
}

// The used block containing a physical offset, or block_count.
size_t block_at(uint64_t offset) {
    for (size_t i = 0; i < block_high; ++i)
        if (blocks[i].used && blocks[i].start <= offset &&
            offset - blocks[i].start < blocks[i].length)
            return i;
    return block_count;
}

// Walks from block to block, so neighbouring allocations can cover a range together. With blocks
// [0, 4) and [4, 8), the range [2, 6) goes 2, 4, 8 and is covered. The caller has checked that the
// sum does not overflow.
bool blocks_cover(uint64_t offset, uint64_t length) {
    uint64_t end = offset + length;
    for (uint64_t pos = offset; pos < end;) {
        size_t b = block_at(pos);
        if (b == block_count) return false;
        pos = blocks[b].start + blocks[b].length;
    }
    return true;
}

// Maps allocated direct memory; the caller holds the write lock. An alignment of 0 means one guest
// page. The section needs no check here, because a covered range implies an earlier allocation,
// and that made the section.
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
    // The type comes from the block holding the first byte, even when the range runs on into
    // another block.
    int32_t type = blocks[block_at(phys)].memory_type;
    int r = place(address, length, prot, flags, alignment, vma_direct, type, phys);
    if (r == 0) ++maps;
    return r;
}

// Finds a contiguous run of free pages in the flexible pool, marks it used and places it. The
// caller holds the write lock. If the placement is refused, the pages go back to the pool.
int map_flexible_locked(uint64_t* address, uint64_t length, uint32_t prot, int flags) {
    if ((prot & ~guest_prot_mask) || length == 0 || !page_aligned(length) || !address)
        return memory_einval;
    // The length is tested alone first, so that the sum cannot overflow.
    if (length > flexible_limit || flexible_bytes + length > flexible_limit) return memory_enomem;
    if (pool() != 0) return memory_enomem;
    uint64_t pages = length / guest_page, run = 0, first = 0;
    for (uint64_t p = 0; p < flexible_pool_pages && run < pages; ++p) {
        // A fully used word is skipped at once: adding 63 here and 1 in the loop header leads to
        // the next word.
        if (flex_bitmap[p / 64] == ~0ull && p % 64 == 0) {
            run = 0;
            p += 63;
            continue;
        }
        if (flex_bitmap[p / 64] & (1ull << (p % 64))) {
            run = 0;
            continue;
        }
        // Remembers where the run began. With pages 0, 1 and 3 used and two pages wanted, page 2
        // starts a run that page 3 ends, and the run from page 4 is taken.
        if (run++ == 0) first = p;
    }
    if (run < pages) return memory_enomem;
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

// Changes the protection of whole pages, and the memory type unless it is -1. The caller holds the
// write lock. An empty range on a page boundary succeeds without changing an entry.
int protect_locked(uint64_t address, uint64_t length, uint32_t prot, int32_t memory_type) {
    if (prot & ~guest_prot_mask) return memory_einval;
    uint64_t start, end;
    if (!page_span(address, length, &start, &end)) return memory_einval;
    size_t i = vma_first_ending_above(start);
    // The whole range must be mapped without gaps or reservations. This is checked first, so a bad
    // range is refused before anything changes.
    for (uint64_t pos = start; pos < end; ++i) {
        if (i == vma_count || vmas[i].start > pos || vmas[i].kind == vma_reserved)
            return memory_einval;
        pos = vmas[i].end;
    }
    // Reserved before the host call, so the two splits after it cannot run out of memory.
    if (!vma_reserve(2)) return memory_enomem;
    if (end > start && host_protect(start, end - start, host_flags_of(prot)) != 0)
        return memory_einval;
    if (split_at(start) != 0 || split_at(end) != 0) return memory_enomem;
    for (size_t k = vma_first_ending_above(start); k < vma_count && vmas[k].start < end; ++k) {
        vmas[k].prot = prot;
        if (memory_type != -1) vmas[k].memory_type = memory_type;
    }
    // The host pages now have the guest's plain protection, in place of what
    // runtime_memory_gpu_protect may have set, so the back end is told.
    if (end > start) queue_hook(note_invalidate, start, end - start);
    ++protects;
    return 0;
}

// ---- region cache ----

bool cache_on() {
    // Bit 0 of the mask switches the region cache off, and may change while the guest runs.
    return !(mask().load(std::memory_order_relaxed) & 1);
}

// Looks in this thread's cache without taking the lock. An odd generation means a change is under
// way, so the caller falls back to the list. The pointer refers to a thread-local entry that later
// cache_store calls overwrite.
const cache_entry* cached_region(uint64_t address) {
    uint64_t generation = table_generation.load();
    if (generation & 1) return nullptr;
    for (const cache_entry& e : region_cache)
        if (e.generation == generation && e.start <= address && address < e.end) return &e;
    return nullptr;
}

// Caller holds the read lock.
void cache_store(const vma& v) {
    uint64_t generation = table_generation.load();
    // Odd only when this thread reads from inside its own write section; the entry could be
    // outdated by the end of it.
    if (generation & 1) return;
    // The eight entries are replaced in turn, oldest first.
    region_cache[region_cache_next++ % 8] = {generation, v.start, v.end, v.kind, 0, v.offset};
}

// ---- toggle file ----

uint64_t read_toggle(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    unsigned long long value = 0;
    if (fscanf(f, "%llu", &value) != 1) value = 0;
    fclose(f);
    return value;
}

// Reads the file four times a second and stores the mask only when its value changes, except that
// the first value is stored even if it is 0. Removing the file sets the mask back to 0.
[[noreturn]] void toggle_watcher(const char* path) {
    bool applied = false;
    uint64_t last = 0;
    for (;;) {
        uint64_t value = read_toggle(path);
        if (!applied || value != last) {
            mask().store(value);
            printf("Runtime: disabled optimizations mask=%llu\n",
                   static_cast<unsigned long long>(value));
            applied = true;
            last = value;
        }
        compat_sleep_ns(250000000);
    }
}

void* toggle_thread(void* path) {
    // Not a guest thread: it must not inherit its creator's control block,
    // and a fault here still needs a stack to be reported on.
    platform::gs_clear_thread();
    platform::ensure_alt_stack();
    toggle_watcher(static_cast<const char*>(path));
}

void start_toggle_watcher() {
    static pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;
    const char* path = getenv("ZARN_TOGGLE_FILE");
    if (!path) return;
    pthread_mutex_lock(&start_lock);
    if (!toggle_started) {
        // The thread runs until the process ends and goes on using this copy, so it is not freed
        // after a successful start.
        char* copy = strdup(path);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        // Stays false when the thread could not be made, so a later registration tries again.
        toggle_started = copy && pthread_create(&thread, &attr, toggle_thread, copy) == 0;
        pthread_attr_destroy(&attr);
    }
    pthread_mutex_unlock(&start_lock);
}

} // namespace

std::atomic<uint64_t> runtime_disabled_optimizations{0};

// ---- lock ----

void memory_lock_exclusive() {
    // Only the outermost call takes the lock. A thread that holds the read lock must release it
    // first, as waiting for the write lock would then block on itself.
    if (exclusive_depth++ == 0) {
        pthread_rwlock_wrlock(&lock);
        table_generation.fetch_add(1);
    }
}

void memory_unlock_exclusive() {
    if (--exclusive_depth == 0) {
        // Made even again before the lock is released, so the next reader finds a settled
        // generation to store in its cache.
        table_generation.fetch_add(1);
        pthread_rwlock_unlock(&lock);
    }
}

void memory_lock_shared() {
    // Inside this thread's own write section the data is already protected, and a read lock on top
    // would deadlock.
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

// Reserves the guest range once and starts the region list with a single bare region; later calls
// do nothing. pool() calls it, but sceKernelReserveVirtualRange relies on it having run, since
// carve_host stops the program on an empty list.
void runtime_memory_reserve() {
    memory_lock_exclusive();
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

// Commits memory below the guest range, moving upward from low_next. An address that cannot be had
// is passed over, and addresses are not reused. The result is null once the next try would pass
// the start of the guest range.
void* runtime_low_map(size_t size, uint32_t flags) {
    memory_lock_exclusive();
    if (low_next == 0) low_next = low_start();
    uint64_t rounded = round_up(size, guest_page);
    void* result = nullptr;
    while (low_next + rounded <= guest_range_start) {
        uint64_t at = low_next;
        bool ok = platform::commit_at(at, rounded, low_prot(flags));
        // Leaves 0x10000 bytes between attempts. From 0x400000 with a rounded size of 0x20000, the
        // next attempt is at 0x430000.
        low_next += rounded + 0x10000;
        if (ok) {
            result = reinterpret_cast<void*>(at);
            break;
        }
    }
    memory_unlock_exclusive();
    return result;
}

// Turns a decimal count of MiB into bytes. 8192 gives 8589934592; a null, empty or non-numeric
// text, or a value outside 5056 to 16384, gives the default of 5056 MiB.
uint64_t runtime_dmem_size_of(const char* megabytes) {
    constexpr uint64_t fallback = 5056ull << 20;
    if (!megabytes || !*megabytes) return fallback;
    char* end = nullptr;
    unsigned long long mb = strtoull(megabytes, &end, 10);
    if (mb < 5056 || mb > 16384) return fallback;
    return static_cast<uint64_t>(mb) << 20;
}

uint64_t runtime_direct_memory_size() {
    // Read once and then fixed: the flexible pool's offsets start at this size, so it must not
    // change later.
    static const uint64_t size = runtime_dmem_size_of(getenv("ZARN_DMEM_MB"));
    return size;
}

// ---- services for the GPU back end ----

void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate) {
    // Notes queued for the earlier callbacks are delivered by delivery_enter before the new ones
    // are stored. The role is taken before the memory lock, because waiting for it with that lock
    // held could block the delivering thread.
    start_toggle_watcher();
    // Holding the role keeps other deliveries out until the replay is done.
    delivery_enter();
    memory_lock_exclusive();
    hook_map.store(map);
    hook_unmap.store(unmap);
    hook_invalidate.store(invalidate);
    // Tells the new back end about the mappings that already exist. Under the write lock no
    // mapping can come or go during the replay.
    for (size_t i = 0; i < vma_count; ++i)
        if (vmas[i].kind != vma_reserved)
            queue_hook(note_map, vmas[i].start, vmas[i].end - vmas[i].start);
    memory_unlock_exclusive();
    delivery_leave();
}

void runtime_memory_invalidate(uint64_t address, uint64_t length) {
    if (!range_fits(address, length)) return;
    // The write lock is taken for the queue, whose order follows it; no mapping changes here.
    memory_lock_exclusive();
    queue_hook(note_invalidate, address, length);
    memory_unlock_exclusive();
    flush_hooks();
}

// Writes guest memory through the host's own view, so guest protections and those set for the GPU
// neither block the write nor cause a fault. When the range reaches an unmapped place, the bytes
// before it have already been written and the result is false.
bool runtime_memory_write_backing(uint64_t address, const void* bytes, uint64_t length) {
    if (length == 0) return true;
    if (!range_fits(address, length)) return false;
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    bool ok = true;
    memory_lock_shared();
    size_t i = vma_first_ending_above(address);
    for (uint64_t pos = address, left = length; left; ++i) {
        if (i == vma_count || vmas[i].start > pos || vmas[i].kind == vma_reserved) {
            ok = false;
            break;
        }
        uint64_t n = std::min(vmas[i].end - pos, left);
        // For a mapping with section offset 0x50000, a position 0x10 bytes past its start is
        // backing_base + 0x50010.
        memcpy(backing_base + vmas[i].offset + (pos - vmas[i].start), source, n);
        source += n;
        pos += n;
        left -= n;
    }
    memory_unlock_shared();
    return ok;
}

// Returns how many bytes from the address on are mapped without a break, at most length.
// Neighbouring mappings count together: 0x3000 mapped bytes before a gap answer a request for
// 0x5000 with 0x3000. An unmapped address gives 0.
uint64_t runtime_memory_clamp(uint64_t address, uint64_t length) {
    if (length == 0) return 0;
    bool use_cache = cache_on();
    if (use_cache) {
        const cache_entry* e = cached_region(address);
        // A cached entry settles the question only when it covers the whole range; a shorter one
        // may have a mapped neighbour, so the list is walked.
        if (e && e->kind != vma_reserved && e->end - address >= length) return length;
    }
    uint64_t total = 0;
    memory_lock_shared();
    size_t i = vma_first_ending_above(address);
    if (i < vma_count && vmas[i].start <= address) {
        if (use_cache) cache_store(vmas[i]);
        for (uint64_t pos = address; i < vma_count; ++i) {
            if (vmas[i].start > pos || vmas[i].kind == vma_reserved) break;
            // Capping the step at what is still wanted keeps the total from passing length.
            total += std::min(vmas[i].end - pos, length - total);
            pos = vmas[i].end;
            if (total == length) break;
        }
    }
    memory_unlock_shared();
    return total;
}

bool runtime_memory_is_mapped(uint64_t address, uint64_t length) {
    return length == 0 || runtime_memory_clamp(address, length) == length;
}

// Describes the stretch around an address; null outputs are skipped. Inside a gap it gives the
// gap's bounds with mapped false. Above the last entry it returns false and sets only backing, to
// null. The backing pointer belongs to the address itself, not to the start of the stretch.
bool runtime_memory_region_backing(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped,
                                   void** backing) {
    auto answer = [&](uint64_t s, uint64_t e, uint32_t kind, uint64_t offset) {
        bool m = kind != vma_reserved;
        if (start) *start = s;
        if (end) *end = e;
        if (mapped) *mapped = m;
        if (backing) *backing = m ? backing_base + offset + (address - s) : nullptr;
    };
    bool use_cache = cache_on();
    if (use_cache) {
        if (const cache_entry* e = cached_region(address)) {
            answer(e->start, e->end, e->kind, e->offset);
            return true;
        }
    }
    bool found = true;
    memory_lock_shared();
    size_t i = vma_first_ending_above(address);
    if (i == vma_count) {
        found = false;
        if (backing) *backing = nullptr;
    } else if (vmas[i].start <= address) {
        if (use_cache) cache_store(vmas[i]);
        answer(vmas[i].start, vmas[i].end, vmas[i].kind, vmas[i].offset);
    } else {
        // A gap runs from the end of the entry before it, or 0, to the start of the next. It is
        // answered like a reservation but not cached.
        answer(i ? vmas[i - 1].end : 0, vmas[i].start, vma_reserved, 0);
    }
    memory_unlock_shared();
    return found;
}

bool runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped) {
    return runtime_memory_region_backing(address, start, end, mapped, nullptr);
}

// Limits host access to guest pages for the back end. The result never exceeds what the guest's
// own protection allows, and the recorded protection stays as it is. Reservations are skipped, and
// the read lock is enough because no list changes.
void runtime_memory_gpu_protect(uint64_t address, uint64_t length, bool allow_read,
                                bool allow_write) {
    using namespace platform;
    if (length == 0 || !range_fits(address, length)) return;
    // Execute is always in the wanted set, so limiting reads or writes does not take it from pages
    // the guest made executable.
    uint32_t wanted = allow_write ? prot_read | prot_write | prot_exec
                                  : (allow_read ? prot_read : prot_none) | prot_exec;
    uint64_t end = address + length;
    memory_lock_shared();
    for (size_t i = vma_first_ending_above(address); i < vma_count && vmas[i].start < end; ++i) {
        if (vmas[i].kind == vma_reserved) continue;
        uint32_t prot = vmas[i].prot, allowed = prot_none;
        if (prot & guest_cpu_exec) allowed |= prot_exec | prot_read;
        if (prot & (guest_cpu_read | guest_gpu_read)) allowed |= prot_read;
        if (prot & (guest_cpu_write | guest_gpu_write)) allowed |= prot_read | prot_write;
        uint64_t a = std::max(address, vmas[i].start), b = std::min(end, vmas[i].end);
        // For a page the guest may read and write, allowing only reads gives (read | exec) & (read
        // | write) = read.
        host_protect(a, b - a, wanted & allowed);
    }
    memory_unlock_shared();
}

size_t runtime_memory_protect_failures() {
    return protect_failures.load();
}

void runtime_memory_report() {
    memory_lock_shared();
    // Copied under the lock and printed after it, so slow output does not hold up mapping changes.
    size_t a = allocations, m = maps, fm = flexible_maps, p = protects, f = fixed_replaced,
           regions_now = vma_count;
    uint64_t live = live_bytes, flex = flexible_bytes;
    memory_unlock_shared();
    printf("Runtime: direct memory allocations=%zu, maps=%zu, live=%llu, budget=%llu\n", a, m,
           static_cast<unsigned long long>(live),
           static_cast<unsigned long long>(runtime_direct_memory_size()));
    printf("Runtime: flexible maps=%zu, in use=%llu, protects=%zu, queries=%zu, regions=%zu\n", fm,
           static_cast<unsigned long long>(flex), p, queries.load(), regions_now);
    printf("Runtime: fixed maps over mapped memory=%zu\n", f);
    if (size_t failures = protect_failures.load())
        printf("Runtime: host protection changes failed=%zu\n", failures);
}

// ---- the guest's functions ----

void* guest_mmap(void* address, uint64_t length, int prot, int flags, int fd, int64_t offset) {
    if (!(flags & 0x1000) || fd != -1 || offset != 0) {
        *runtime_errno() = 19;
        return reinterpret_cast<void*>(-1);
    }
    void* where = address;
    // A length too large to round becomes 0, which the flexible map refuses.
    uint64_t rounded = length > UINT64_MAX - guest_page ? 0 : round_up(length, guest_page);
    if (sceKernelMapFlexibleMemory(&where, rounded, prot, flags & map_fixed) != 0) {
        *runtime_errno() = 12;
        return reinterpret_cast<void*>(-1);
    }
    return where;
}

// Nothing to write back: guest_mmap refuses requests that name a file.
int guest_msync(void*, uint64_t, int) {
    return 0;
}

uint64_t sceKernelGetDirectMemorySize() {
    return runtime_direct_memory_size();
}

// Finds the lowest aligned gap in the physical range [search_start, search_end) and records it as
// a block. It maps nothing into the address space; sceKernelMapDirectMemory does that.
int sceKernelAllocateDirectMemory(int64_t search_start, int64_t search_end, uint64_t length,
                                  uint64_t alignment, int memory_type, int64_t* offset_out) {
    if (alignment == 0) alignment = guest_page;
    if (alignment < guest_page || length == 0 || !page_aligned(length) || search_start < 0 ||
        search_end < 0 || !offset_out)
        return memory_einval;
    uint64_t size = runtime_direct_memory_size();
    if (alignment > size || !is_power_of_two(alignment) || memory_type > 10) return memory_einval;
    uint64_t first = static_cast<uint64_t>(search_start);
    // The end may lie beyond the memory there is, so it is cut to the real size.
    uint64_t last = std::min(static_cast<uint64_t>(search_end), size);
    if (first >= last || length > last - first) return memory_eagain;

    memory_lock_exclusive();
    int result = 0;
    uint64_t candidate = 0;
    size_t slot = block_count;
    // The first allocation creates the section.
    if (pool() != 0) {
        result = memory_enomem;
    } else {
        for (size_t i = 0; i < block_count && slot == block_count; ++i)
            if (!blocks[i].used) slot = i;
        if (slot == block_count) result = memory_eagain;
    }
    if (result == 0) {
        candidate = round_up(first, alignment);
        for (size_t i = 0; i < block_high;) {
            if (candidate > last || length > last - candidate) break;
            const block& b = blocks[i];
            if (b.used && b.start < candidate + length && candidate < b.start + b.length) {
                // The table is not sorted, so entries already passed may overlap the new candidate
                // and the scan restarts. With [0x10000, 0x20000) in entry 0 and [0, 0x10000) in
                // entry 1, a candidate of 0 moves to 0x10000 at entry 1, then to 0x20000 at entry
                // 0. The candidate only grows, so the scan ends.
                candidate = round_up(b.start + b.length, alignment);
                i = 0;
                continue;
            }
            ++i;
        }
        if (candidate > last || length > last - candidate) result = memory_eagain;
    }
    if (result == 0) {
        blocks[slot] = {candidate, length, memory_type, 1};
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
    uint64_t asked = address ? reinterpret_cast<uint64_t>(*address) : 0, where = asked;
    memory_lock_exclusive();
    // Compared after the mapping to tell whether it covered something; both reads are under the
    // write lock, so other threads do not disturb the count.
    size_t replaced_before = fixed_replaced;
    int r = map_direct_locked(address ? &where : nullptr, length, static_cast<uint32_t>(prot),
                              flags, offset, alignment);
    bool over = fixed_replaced != replaced_before;
    memory_unlock_exclusive();
    // Delivered only after unlocking, since a callback may need the memory lock.
    flush_hooks();
    if (r != 0) return r;
    *address = reinterpret_cast<void*>(where);

    // The search from here on serves only the log line: it looks for another mapping of the same
    // physical memory. For phys 0x8000 and a mapping whose offset is 0x4000, the alias is 0x4000
    // past that mapping's start.
    uint64_t phys = static_cast<uint64_t>(offset), alias = 0;
    memory_lock_shared();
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

// Frees a physical range that must be fully allocated. Mappings of it are removed first, then the
// blocks are cut, and the memory is cleared last, when the guest has no view of it left.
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
        // Used blocks do not overlap, so at most one can hold the range strictly inside and one
        // free entry is enough.
        bool needs_tail = false;
        for (size_t i = 0; i < block_high; ++i) {
            const block& b = blocks[i];
            if (b.used && b.start < first && b.start + b.length > last) needs_tail = true;
        }
        for (size_t i = 0; i < block_count && free_slot == block_count; ++i)
            if (!blocks[i].used) free_slot = i;
        if (needs_tail && free_slot == block_count) result = memory_enomem;
    }
    if (result == 0) {
        for (size_t i = 0; i < vma_count;) {
            const vma& v = vmas[i];
            uint64_t v_length = v.end - v.start;
            if (v.kind != vma_direct || v.offset >= last || first >= v.offset + v_length) {
                ++i;
                continue;
            }
            // Turns the shared physical part into addresses: the distance from the mapping's
            // offset is the distance from its start.
            uint64_t a = std::max(first, v.offset), b = std::min(last, v.offset + v_length);
            unmap_locked(v.start + (a - v.offset), b - a);
            // The list changed: look again from the start of what is left.
            i = vma_first_ending_above(0);
        }
        for (size_t i = 0; i < block_high; ++i) {
            block& b = blocks[i];
            uint64_t b_end = b.start + b.length;
            if (!b.used || b.start >= last || first >= b_end) continue;
            uint64_t cut_from = std::max(first, b.start), cut_to = std::min(last, b_end);
            live_bytes -= cut_to - cut_from;
            if (b_end > last) {
                // The tail takes a new entry only when the block also keeps a head; otherwise it
                // reuses this one. Releasing [0x4000, 0x8000) from the block [0, 0x10000) leaves
                // [0, 0x4000) here and puts [0x8000, 0x10000) in the free entry.
                size_t t = b.start < first ? free_slot : i;
                blocks[t] = {last, b_end - last, b.memory_type, 1};
                block_high = std::max(block_high, t + 1);
            }
            if (b.start < first)
                b.length = first - b.start;
            else if (b_end <= last)
                b.used = 0;
        }
        // The next owner of this memory finds it zeroed.
        clear_section(first, length);
    }
    memory_unlock_exclusive();
    flush_hooks();
    return result;
}

// With an unmap callback registered, the back end hears of the unmap first, while the memory is
// still there, and only then is it removed. Otherwise the notes queued by unmap_locked are handed
// to flush_hooks. The delivery role is taken before the memory lock, as delivery_enter requires.
int sceKernelMunmap(void* address, uint64_t length) {
    uint64_t a = reinterpret_cast<uint64_t>(address), first = 0, end = 0;
    bool direct =
        hook_unmap.load() && page_aligned(a) && length != 0 && page_span(a, length, &first, &end);
    if (direct) {
        // The role is held until the unmap is done, so nothing else reaches
        // the back end in between; whatever was queued goes first, so it
        // never hears of this unmap before the map it undoes.
        delivery_enter();
        if (runtime_memory_hook unmap = hook_unmap.load()) unmap(a, end - a);
    }
    memory_lock_exclusive();
    pthread_mutex_lock(&delivery);
    // Notes already waiting; those that unmap_locked adds come after them. Holding the role and
    // the write lock keeps other threads from delivering or adding any meanwhile.
    size_t before = pending_count - pending_head;
    pthread_mutex_unlock(&delivery);
    int r = unmap_locked(a, length);
    if (direct) {
        pthread_mutex_lock(&delivery);
        // The callback already covered these, unless a mapping placed in the
        // range meanwhile is still queued: its unmap must follow it.
        size_t keep = pending_head + before;
        // Keeps an added unmap note only if an earlier waiting map note overlaps it. The positions
        // are counted from pending_head again, because queue_hook may have shifted the queue.
        for (size_t k = keep; k < pending_count; ++k) {
            const hook_note& n = pending[k];
            bool after_queued_map = false;
            for (size_t q = pending_head; q < pending_head + before && !after_queued_map; ++q)
                after_queued_map = pending[q].kind == note_map &&
                                   pending[q].address < n.address + n.length &&
                                   n.address < pending[q].address + pending[q].length;
            if (after_queued_map) pending[keep++] = n;
        }
        // The counter must follow the dropped notes, or flush_hooks would take the lock for an
        // empty queue.
        pending_size.fetch_sub(pending_count - keep);
        pending_count = keep;
        if (pending_head == pending_count) pending_head = pending_count = 0;
        pthread_mutex_unlock(&delivery);
    }
    memory_unlock_exclusive();
    // Only the first 40 calls are logged.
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
    // Read under the lock for the failure message below, which is printed after unlocking.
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

// Sets address space aside without backing. Later searches for a free place avoid it, while a
// fixed mapping may fill it. An alignment of 0 means one guest page.
int sceKernelReserveVirtualRange(void** address, uint64_t length, int flags, uint64_t alignment) {
    if (alignment == 0) alignment = guest_page;
    if (!address || length == 0 || !page_aligned(length) || alignment < guest_page ||
        alignment > runtime_direct_memory_size() || !is_power_of_two(alignment))
        return memory_einval;
    uint64_t where = reinterpret_cast<uint64_t>(*address);
    memory_lock_exclusive();
    int r = 0;
    // A fixed reservation needs a wholly free range: even another reservation in it is refused,
    // whereas a fixed mapping would replace it.
    if (flags & map_fixed) {
        if (!range_fits(where, length)) r = memory_einval;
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
    int r = protect_locked(reinterpret_cast<uint64_t>(address), length, static_cast<uint32_t>(prot),
                           -1);
    memory_unlock_exclusive();
    flush_hooks();
    return r;
}

// Gives the protection at an address and the full stretch that shares it. Touching entries with
// the same protection are joined even when their kind or backing differs; reservations and gaps
// end the stretch. An unmapped or reserved address is refused.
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

// Describes a single vma entry without joining neighbours. With flag bit 0 set, an address in a
// gap is answered with the next entry above it; without the bit it is refused.
int sceKernelVirtualQuery(const void* address, int flags, virtual_query_info* info,
                          uint64_t info_size) {
    if (!info || info_size != sizeof(virtual_query_info)) return memory_einval;
    uint64_t a = reinterpret_cast<uint64_t>(address);
    memory_lock_shared();
    size_t i = vma_first_ending_above(a);
    if (i == vma_count || (vmas[i].start > a && !(flags & 1))) {
        memory_unlock_shared();
        return memory_eacces;
    }
    const vma& v = vmas[i];
    memset(info, 0, sizeof *info);
    info->start = v.start;
    info->end = v.end;
    // For flexible memory the offset is an internal place in the pool, so the guest gets 0.
    info->offset = v.kind == vma_direct ? v.offset : 0;
    info->prot = v.prot;
    info->memory_type = v.memory_type;
    // This gives 0x11 for flexible memory, 0x12 for direct memory and 0 for a reservation.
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
    // A negative offset is turned away before the cast, which would make it a huge one. On failure
    // the outputs are left untouched.
    size_t b = offset < 0 ? block_count : block_at(static_cast<uint64_t>(offset));
    if (b != block_count) {
        if (memory_type) *memory_type = blocks[b].memory_type;
        if (start) *start = static_cast<int64_t>(blocks[b].start);
        if (end) *end = static_cast<int64_t>(blocks[b].start + blocks[b].length);
    }
    memory_unlock_shared();
    return b == block_count ? memory_eacces : 0;
}

// Runs the entries in order under one write lock, so other threads do not see a half-finished
// batch in the lists. It stops at the first failure and does not undo earlier entries: if the
// third of five fails, processed is 2. flags affect only the two mapping operations, which also
// write the chosen address back into the entry.
int sceKernelBatchMap2(batch_map_entry* entries, int count, int* processed, int flags) {
    if (!entries || count < 0) return memory_einval;
    int done = 0, r = 0;
    memory_lock_exclusive();
    for (; done < count; ++done) {
        batch_map_entry& e = entries[done];
        switch (e.operation) {
        case 0:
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
        if (r != 0) break;
    }
    memory_unlock_exclusive();
    // Notes from the whole batch go out together, including those of entries done before a
    // failure.
    flush_hooks();
    if (processed) *processed = done;
    return r;
}

int sceKernelBatchMap(batch_map_entry* entries, int count, int* processed) {
    // With map_fixed, each mapping goes exactly at the start address of its entry.
    return sceKernelBatchMap2(entries, count, processed, map_fixed);
}

namespace {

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
