// Shared between the memory module's units: the data model of the guest
// address space and its counters, the locked operations on it, and the
// notification queue they feed. Unless a comment says otherwise, a caller
// holds the memory lock: for writing to change anything, for reading to
// look.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/memory.h"

namespace guest_memory {

struct vma {
    uint64_t start;
    uint64_t end;
    uint32_t kind;
    uint32_t prot;
    int32_t memory_type;
    uint32_t zero;
    uint64_t offset;
};

struct block {
    uint64_t start;
    uint64_t length;
    int32_t memory_type;
    uint32_t used;
};

inline constexpr size_t block_count = 4096;
inline constexpr size_t list_initial = 256;

// The guest mappings, sorted by address, not overlapping.
extern vma* vmas;
extern size_t vma_count;
// Direct memory allocations, unordered; scans stop at block_high, one past
// the highest entry ever used.
extern block blocks[block_count];
extern size_t block_high;
// The read-write view of the whole section; null until the section exists.
extern uint8_t* backing_base;

// The report's counters. The atomic ones change without the lock.
extern size_t allocations, maps, flexible_maps, protects, fixed_replaced;
extern uint64_t live_bytes, flexible_bytes;
extern std::atomic<size_t> queries, protect_failures;

// The calling thread's nesting of write sections.
extern constinit thread_local unsigned exclusive_depth;
// Odd while a writer holds the table, moved twice by every write section;
// read in line by the per-thread region caches.
extern std::atomic<uint64_t> table_generation;

inline uint64_t round_up(uint64_t v, uint64_t a) {
    return (v + a - 1) & ~(a - 1);
}
inline bool is_power_of_two(uint64_t v) {
    return v && !(v & (v - 1));
}
inline bool page_aligned(uint64_t v) {
    return (v & (guest_page - 1)) == 0;
}

// Every range handed in is checked with this before anything rounds it.
inline bool range_fits(uint64_t address, uint64_t length) {
    return length <= UINT64_MAX - address;
}

// [address, address + length) widened to whole pages; false when the range,
// or its rounding, passes the top of the address space.
inline bool page_span(uint64_t address, uint64_t length, uint64_t* first, uint64_t* end) {
    if (!range_fits(address, length) || address + length > UINT64_MAX - (guest_page - 1))
        return false;
    *first = address & ~(guest_page - 1);
    *end = round_up(address + length, guest_page);
    return true;
}

// Doubles the list from list_initial entries until `needed` fit; false when
// the host has no memory (nothing changes then). Any memory lock.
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

// ---- the locked operations (memory_regions.cpp) ----

size_t vma_first_ending_above(uint64_t address);
// The used block containing a physical offset, or block_count.
size_t block_at(uint64_t offset);
bool blocks_cover(uint64_t offset, uint64_t length);
// Makes the section and its backing view on first use: 0, or -1.
int pool();
// Zeroes section bytes through the backing view.
void clear_section(uint64_t offset, uint64_t length);
// Host protection (platform flags) of the mapped pages in the range; 0, or
// -1 when a host change failed (counted in protect_failures). Read lock
// suffices.
int host_protect(uint64_t address, uint64_t length, uint32_t flags);
// Places a mapping or a reservation (flags: map_fixed, map_no_overwrite);
// 0 with *address set, or a console error code.
int place(uint64_t* address, uint64_t length, uint32_t prot, int flags, uint64_t alignment,
          uint32_t kind, int32_t memory_type, uint64_t offset);
int unmap_locked(uint64_t address, uint64_t length);
int map_direct_locked(uint64_t* address, uint64_t length, uint32_t prot, int flags, int64_t offset,
                      uint64_t alignment);
int map_flexible_locked(uint64_t* address, uint64_t length, uint32_t prot, int flags);
// memory_type -1 keeps each mapping's type.
int protect_locked(uint64_t address, uint64_t length, uint32_t prot, int32_t memory_type);

// ---- notifications to the back end (memory_services.cpp) ----

enum : uint32_t { note_map = 0, note_unmap = 1, note_invalidate = 2 };

// Queues a notification when its callback is registered. Write lock held.
void queue_hook(uint32_t kind, uint64_t address, uint64_t length);
// Delivers what is queued, unless another thread is delivering: that thread
// then delivers it. Called after the write lock is released; a thread still
// inside an outer write section leaves the queue to its outermost release.
void flush_hooks();
// The delivery role, for a change that must reach the back end before its
// call returns: enter waits for the role and delivers what was queued
// before; leave delivers what was queued meanwhile and gives it up. No
// memory lock held.
void delivery_enter();
void delivery_leave();
runtime_memory_hook unmap_hook();
// Notes queued and not yet delivered.
size_t hooks_queued();
// Drops the notes queued after the first `before` (a guest unmap that told
// the back end itself), except those that follow a queued map they overlap.
void hooks_drop_since(size_t before);

// ---- the toggle file (memory_toggle.cpp) ----

// Starts the watcher of ZARN_TOGGLE_FILE once, when it is set.
void start_toggle_watcher();

} // namespace guest_memory
