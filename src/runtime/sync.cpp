/*
 * Counting is lock-free: a thread's first count registers a zeroed block on a global list, and a
 * total walks that list. The other helpers turn host error numbers into console codes, and convert
 * between relative microseconds and deadlines on CLOCK_MONOTONIC. An error outside the accepted
 * set ends the process instead of reaching the guest.
 */
#include "runtime/sync.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "runtime/runtime.h"
#include "runtime/stop.h"

constinit thread_local sync_counter_block* sync_local_counters = nullptr;

namespace {

std::atomic<sync_counter_block*> counter_blocks{nullptr};

} // namespace

sync_counter_block* sync_counters_register() {
    // Never freed: a thread's counts outlive it.
    auto* b = static_cast<sync_counter_block*>(calloc(1, sizeof(sync_counter_block)));
    if (!b) {
        fputs("Cannot allocate guest thread\n", stderr);
        runtime_exit_now(1);
    }
    b->next = counter_blocks.load(std::memory_order_relaxed);
    // A failed exchange reloads b->next with the current head, so the loop body stays empty. The
    // release order pairs with the acquire load in sync_counter_total.
    while (!counter_blocks.compare_exchange_weak(b->next, b, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
    }
    sync_local_counters = b;
    return b;
}

int32_t sync_result(int e, bool timed, const char* what) {
    switch (e) {
    case 0:
    case EPERM:
    case EAGAIN:
    case ENOMEM:
    case EBUSY:
    case EINVAL:
    case EDEADLK:
        return host_result(e);
    case ETIMEDOUT:
        if (timed) return host_result(e);
        break;
    default:
        break;
    }
    runtime_stop("STOP: unmapped %s error %d\n", what, e);
}

uint64_t sync_counter_total(sync_counter which) {
    uint64_t total = 0;
    for (sync_counter_block* b = counter_blocks.load(std::memory_order_acquire); b; b = b->next)
        total += b->value[which].load(std::memory_order_relaxed);
    return total;
}

timespec sync_monotonic_deadline(uint64_t microseconds) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec d;
    d.tv_sec = now.tv_sec + static_cast<time_t>(microseconds / 1000000);
    d.tv_nsec = now.tv_nsec + static_cast<long>(microseconds % 1000000) * 1000;
    // One carry is enough, as both parts are below a second: 10.6 s plus 1500000 us gives 11 s and
    // 1100000000 ns, stored as 12 s and 100000000 ns.
    if (d.tv_nsec >= 1000000000) {
        d.tv_sec += 1;
        d.tv_nsec -= 1000000000;
    }
    return d;
}

uint64_t sync_monotonic_remaining(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000000 +
                 (deadline.tv_nsec - now.tv_nsec);
    // Rounds down, so 1999 ns left gives 1.
    return ns > 0 ? static_cast<uint64_t>(ns) / 1000 : 0;
}
