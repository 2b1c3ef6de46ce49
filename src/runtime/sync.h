// Helpers shared by the thread, mutex, read-write lock, semaphore and fiber
// modules: per-thread statistics counters, console error codes and relative
// deadlines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "runtime/kernel_error.h"

// Statistics counters. Each thread bumps its own copy with a plain add (no
// locked instruction on the lock paths); a report sums every thread's copy.
enum sync_counter : unsigned {
    counter_mutexes,
    counter_locks,
    counter_unlocks,
    counter_conds,
    counter_waits,
    counter_wakeups,
    counter_rw_created,
    counter_rw_reads,
    counter_rw_writes,
    counter_rw_unlocks,
    counter_fibers,
    counter_fiber_switches,
    counter_slots = 16
};

struct sync_counter_block {
    std::atomic<uint64_t> value[counter_slots];
    sync_counter_block* next;
};

// constinit: no per-access initialisation check across translation units.
extern constinit thread_local sync_counter_block* sync_local_counters;
sync_counter_block* sync_counters_register();

inline void sync_count(sync_counter which) {
    sync_counter_block* b = sync_local_counters;
    if (!b) b = sync_counters_register();
    std::atomic<uint64_t>& v = b->value[which];
    v.store(v.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
uint64_t sync_counter_total(sync_counter which);

// A host thread-layer error as a console code. Only the errors the locks'
// host calls can give are answered (permission, try again, no memory, busy,
// invalid, deadlock, and the time-out when `timed`); any other is our fault
// and stops with "STOP: unmapped <what> error <e>".
int32_t sync_result(int host_error, bool timed, const char* what);

// A deadline `microseconds` from now on the monotonic clock, so that a step
// of the wall clock neither stretches nor cuts a relative wait.
timespec sync_monotonic_deadline(uint64_t microseconds);
// Microseconds from now until a monotonic deadline, 0 when none is left.
uint64_t sync_monotonic_remaining(const timespec& deadline);
