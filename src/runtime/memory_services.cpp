#include "runtime/memory_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "platform/memory.h"
#include "runtime/stop.h"

namespace guest_memory {
namespace {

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

// Per-thread copies of mapping records, valid while the table generation
// they were taken at is current and even.
struct cache_entry {
    uint64_t generation;
    uint64_t start;
    uint64_t end;
    uint32_t kind;
    uint32_t zero;
    uint64_t offset;
};

thread_local cache_entry region_cache[8];
thread_local unsigned region_cache_next = 0;
// The entry that answered last: a thread's queries mostly stay in one
// region, so it is tried before the others.
thread_local unsigned region_cache_hit = 0;

runtime_memory_hook hook_of(uint32_t kind) {
    return kind == note_map     ? hook_map.load()
           : kind == note_unmap ? hook_unmap.load()
                                : hook_invalidate.load();
}

// Caller holds `delivery` and the delivery role; returns with the queue
// empty and `delivery` held.
void deliver_queued() {
    while (pending_head != pending_count) {
        hook_note n = pending[pending_head++];
        if (pending_head == pending_count) pending_head = pending_count = 0;
        pending_size.fetch_sub(1);
        pthread_mutex_unlock(&delivery);
        if (runtime_memory_hook hook = hook_of(n.kind)) hook(n.address, n.length);
        pthread_mutex_lock(&delivery);
    }
}

bool cache_on() {
    return !(runtime_disabled_optimizations.load(std::memory_order_relaxed) & 1);
}

// In line in the queries: the hit is most of what they do.
[[gnu::always_inline]] inline const cache_entry* cached_region(uint64_t address) {
    uint64_t generation = table_generation.load();
    if (generation & 1) return nullptr;
    const auto holds = [&](const cache_entry& e) {
        return e.generation == generation && e.start <= address && address < e.end;
    };
    if (holds(region_cache[region_cache_hit])) return &region_cache[region_cache_hit];
    for (unsigned i = 0; i < 8; ++i) {
        if (holds(region_cache[i])) {
            region_cache_hit = i;
            return &region_cache[i];
        }
    }
    return nullptr;
}

// Caller holds the read lock.
void cache_store(const vma& v) {
    uint64_t generation = table_generation.load();
    if (generation & 1) return;
    region_cache[region_cache_next++ % 8] = {generation, v.start, v.end, v.kind, 0, v.offset};
}

} // namespace

void queue_hook(uint32_t kind, uint64_t address, uint64_t length) {
    if (!hook_of(kind)) return;
    pthread_mutex_lock(&delivery);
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

void flush_hooks() {
    // A thread still inside a write section leaves the queue to its
    // outermost release.
    if (exclusive_depth > 0 || pending_size.load() == 0) return;
    pthread_mutex_lock(&delivery);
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

void delivery_enter() {
    pthread_mutex_lock(&delivery);
    if (delivery_depth++ == 0) {
        while (delivering)
            pthread_cond_wait(&delivery_free, &delivery);
        delivering = true;
    }
    deliver_queued();
    pthread_mutex_unlock(&delivery);
}

void delivery_leave() {
    pthread_mutex_lock(&delivery);
    deliver_queued();
    if (--delivery_depth == 0) {
        delivering = false;
        pthread_cond_broadcast(&delivery_free);
    }
    pthread_mutex_unlock(&delivery);
}

runtime_memory_hook unmap_hook() {
    return hook_unmap.load();
}

size_t hooks_queued() {
    pthread_mutex_lock(&delivery);
    const size_t n = pending_count - pending_head;
    pthread_mutex_unlock(&delivery);
    return n;
}

void hooks_drop_since(size_t before) {
    pthread_mutex_lock(&delivery);
    // The unmap callback already covered these, unless a mapping placed in
    // the range meanwhile is still queued: its unmap must follow it.
    size_t keep = pending_head + before;
    for (size_t k = keep; k < pending_count; ++k) {
        const hook_note& n = pending[k];
        bool after_queued_map = false;
        for (size_t q = pending_head; q < pending_head + before && !after_queued_map; ++q)
            after_queued_map = pending[q].kind == note_map &&
                               pending[q].address < n.address + n.length &&
                               n.address < pending[q].address + pending[q].length;
        if (after_queued_map) pending[keep++] = n;
    }
    pending_size.fetch_sub(pending_count - keep);
    pending_count = keep;
    if (pending_head == pending_count) pending_head = pending_count = 0;
    pthread_mutex_unlock(&delivery);
}

} // namespace guest_memory

using namespace guest_memory;

void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate) {
    start_toggle_watcher();
    // Holding the role keeps other deliveries out until the replay is done.
    delivery_enter();
    memory_lock_exclusive();
    hook_map.store(map);
    hook_unmap.store(unmap);
    hook_invalidate.store(invalidate);
    for (size_t i = 0; i < vma_count; ++i)
        if (vmas[i].kind != vma_reserved)
            queue_hook(note_map, vmas[i].start, vmas[i].end - vmas[i].start);
    memory_unlock_exclusive();
    delivery_leave();
}

void runtime_memory_invalidate(uint64_t address, uint64_t length) {
    if (!range_fits(address, length)) return;
    memory_lock_exclusive();
    queue_hook(note_invalidate, address, length);
    memory_unlock_exclusive();
    flush_hooks();
}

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
        memcpy(backing_base + vmas[i].offset + (pos - vmas[i].start), source, n);
        source += n;
        pos += n;
        left -= n;
    }
    memory_unlock_shared();
    return ok;
}

uint64_t runtime_memory_clamp(uint64_t address, uint64_t length) {
    if (length == 0) return 0;
    bool use_cache = cache_on();
    if (use_cache) {
        const cache_entry* e = cached_region(address);
        if (e && e->kind != vma_reserved && e->end - address >= length) return length;
    }
    uint64_t total = 0;
    memory_lock_shared();
    size_t i = vma_first_ending_above(address);
    if (i < vma_count && vmas[i].start <= address) {
        if (use_cache) cache_store(vmas[i]);
        for (uint64_t pos = address; i < vma_count; ++i) {
            if (vmas[i].start > pos || vmas[i].kind == vma_reserved) break;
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

namespace guest_memory {
namespace {

void answer_region(uint64_t address, uint64_t s, uint64_t e, uint32_t kind, uint64_t offset,
                   uint64_t* start, uint64_t* end, bool* mapped, void** backing) {
    bool m = kind != vma_reserved;
    if (start) *start = s;
    if (end) *end = e;
    if (mapped) *mapped = m;
    if (backing) *backing = m ? backing_base + offset + (address - s) : nullptr;
}

// The table walk under the lock, out of line so that a cache hit saves and
// restores no registers for it.
[[gnu::noinline]] bool region_backing_locked(uint64_t address, uint64_t* start, uint64_t* end,
                                             bool* mapped, void** backing, bool use_cache) {
    bool found = true;
    memory_lock_shared();
    size_t i = vma_first_ending_above(address);
    if (i == vma_count) {
        found = false;
        if (backing) *backing = nullptr;
    } else if (vmas[i].start <= address) {
        if (use_cache) cache_store(vmas[i]);
        answer_region(address, vmas[i].start, vmas[i].end, vmas[i].kind, vmas[i].offset, start, end,
                      mapped, backing);
    } else {
        answer_region(address, i ? vmas[i - 1].end : 0, vmas[i].start, vma_reserved, 0, start, end,
                      mapped, backing);
    }
    memory_unlock_shared();
    return found;
}

} // namespace
} // namespace guest_memory

bool runtime_memory_region_backing(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped,
                                   void** backing) {
    bool use_cache = cache_on();
    if (use_cache) {
        if (const cache_entry* e = cached_region(address)) {
            answer_region(address, e->start, e->end, e->kind, e->offset, start, end, mapped,
                          backing);
            return true;
        }
    }
    return region_backing_locked(address, start, end, mapped, backing, use_cache);
}

bool runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped) {
    return runtime_memory_region_backing(address, start, end, mapped, nullptr);
}

void runtime_memory_gpu_protect(uint64_t address, uint64_t length, bool allow_read,
                                bool allow_write) {
    using namespace platform;
    if (length == 0 || !range_fits(address, length)) return;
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
        host_protect(a, b - a, wanted & allowed);
    }
    memory_unlock_shared();
}

size_t runtime_memory_protect_failures() {
    return protect_failures.load();
}

void runtime_memory_report() {
    memory_lock_shared();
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
