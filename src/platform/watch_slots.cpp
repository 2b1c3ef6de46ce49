/*
 * Gives each thread four write watches, built from perf breakpoint events that send it SIGTRAP.
 * watch_arm opens a slot's event or points it elsewhere, while watch_disarm only pauses it and
 * keeps the descriptor for the next arming. The state is thread-local and takes no lock; a pthread
 * key, made by watch_prepare, closes the descriptors when a thread ends. watch_hits needs only the
 * fault record, because the slot number travels in the signal's data.
 */
#include "platform/watch_slots.h"

#include <csignal>
#include <cstring>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

#ifndef TRAP_PERF
constexpr int TRAP_PERF = 6;
#endif

// Handed back in the signal's perf data: tells our hits from other events.
constexpr uint64_t cookie_base = 0x5A524E5700000000ull;

// Plain data only: the first touch may come from a signal handler.
struct thread_watches {
    int fd[watch_slot_count];
    // True while fd holds a descriptor, which outlasts disarming; enabled tells which slots are
    // armed.
    bool open[watch_slot_count];
    uint32_t enabled;
    uint64_t address[watch_slot_count];
    bool registered;
};
thread_local thread_watches mine;

pthread_key_t closer;
pthread_once_t closer_once = PTHREAD_ONCE_INIT;
bool closer_ready = false;

// A key destructor runs on the ending thread, so mine is already the right set and the argument is
// not needed.
void close_all(void*) {
    for (int i = 0; i < watch_slot_count; ++i)
        if (mine.open[i]) {
            close(mine.fd[i]);
            mine.open[i] = false;
        }
    mine.enabled = 0;
}

void make_closer() {
    closer_ready = pthread_key_create(&closer, close_all) == 0;
}

perf_event_attr breakpoint(int slot, uint64_t address) {
    perf_event_attr a;
    memset(&a, 0, sizeof a);
    a.type = PERF_TYPE_BREAKPOINT;
    a.size = sizeof a;
    a.bp_type = HW_BREAKPOINT_W;
    a.bp_addr = address;
    a.bp_len = HW_BREAKPOINT_LEN_8;
    // Reports each hit instead of one in several.
    a.sample_period = 1;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    a.sigtrap = 1;
    // The kernel accepts sigtrap only together with this.
    a.remove_on_exec = 1;
    // The low half of cookie_base is zero, so the slot number fits in without changing the rest.
    a.sig_data = cookie_base | static_cast<uint64_t>(slot);
    return a;
}

} // namespace

void watch_prepare() {
    pthread_once(&closer_once, make_closer);
}

bool watch_arm(int slot, uint64_t address) {
    if (slot < 0 || slot >= watch_slot_count) return false;
    perf_event_attr a = breakpoint(slot, address);
    if (mine.open[slot]) {
        if (ioctl(mine.fd[slot], PERF_EVENT_IOC_MODIFY_ATTRIBUTES, &a) != 0) return false;
        // The slot may have been paused by watch_disarm, so it is enabled again after the change
        // of address.
        ioctl(mine.fd[slot], PERF_EVENT_IOC_ENABLE, 0);
    } else {
        // Pid 0 with cpu -1 follows the calling thread on whichever processor it runs.
        const long fd = syscall(SYS_perf_event_open, &a, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0) return false;
        mine.fd[slot] = static_cast<int>(fd);
        mine.open[slot] = true;
        // Within the first block of keys glibc stores without allocating,
        // which is what makes this safe in a handler.
        if (closer_ready && !mine.registered) {
            pthread_setspecific(closer, &mine);
            mine.registered = true;
        }
    }
    mine.address[slot] = address;
    mine.enabled |= 1u << slot;
    return true;
}

void watch_disarm(int slot) {
    if (slot < 0 || slot >= watch_slot_count || !(mine.enabled & (1u << slot))) return;
    if (mine.open[slot]) ioctl(mine.fd[slot], PERF_EVENT_IOC_DISABLE, 0);
    mine.enabled &= ~(1u << slot);
}

uint32_t watch_enabled() {
    return mine.enabled;
}

uint64_t watch_address(int slot) {
    return slot >= 0 && slot < watch_slot_count ? mine.address[slot] : 0;
}

uint32_t watch_hits(const fault_record& record) {
    if (record.signal != SIGTRAP || record.code != TRAP_PERF) return 0;
    // Drops the two slot bits before comparing. Data of cookie_base | 2 passes and gives 1 << 2 =
    // 4; more than four slots would need a wider mask here and below.
    if ((record.trap_data & ~uint64_t{3}) != cookie_base) return 0;
    return 1u << (record.trap_data & 3);
}

} // namespace platform
