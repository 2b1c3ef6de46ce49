#include "runtime/memory.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "platform/memory.h"

namespace {

pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
thread_local unsigned exclusive_depth = 0;
std::atomic<uint64_t> table_generation{0};

bool reserved = false;
uint64_t low_next = 0;

uint64_t low_start() {
    const char* v = getenv("ZARN_LOW_IMAGE");
    if (v && v[0] != '\0' && v[0] != '0') return 0x400000;
    return 0x800000000ull;
}

uint32_t low_prot(uint32_t flags) {
    uint32_t p = platform::prot_none;
    if (flags & 1) p |= platform::prot_read;
    if (flags & 2) p |= platform::prot_write | platform::prot_read;
    if (flags & 4) p |= platform::prot_exec;
    return p;
}

} // namespace

void memory_lock_exclusive() {
    if (exclusive_depth++ == 0) {
        pthread_rwlock_wrlock(&lock);
        table_generation.fetch_add(1);
    }
}

void memory_unlock_exclusive() {
    if (--exclusive_depth == 0) {
        table_generation.fetch_add(1);
        pthread_rwlock_unlock(&lock);
    }
}

void memory_lock_shared() {
    if (exclusive_depth == 0) pthread_rwlock_rdlock(&lock);
}

void memory_unlock_shared() {
    if (exclusive_depth == 0) pthread_rwlock_unlock(&lock);
}

uint64_t memory_table_generation() { return table_generation.load(); }

void win_fail(const char* what, uint64_t address, uint64_t size) {
    int error = errno;
    fprintf(stderr, "STOP: %s failed at %p (+0x%llx), error %lu\n", what,
            reinterpret_cast<void*>(address), static_cast<unsigned long long>(size),
            static_cast<unsigned long>(error));
    fflush(stdout);
    fflush(stderr);
    _exit(21);
}

void runtime_memory_reserve() {
    memory_lock_exclusive();
    if (!reserved) {
        if (!platform::reserve_fixed(guest_range_start, guest_range_end - guest_range_start))
            win_fail("reserving the PS4 address range (link with --disable-high-entropy-va)",
                     guest_range_start, guest_range_end - guest_range_start);
        reserved = true;
    }
    memory_unlock_exclusive();
}

void* runtime_low_map(size_t size, uint32_t flags) {
    memory_lock_exclusive();
    if (low_next == 0) low_next = low_start();
    uint64_t rounded = (size + guest_page - 1) & ~(guest_page - 1);
    void* result = nullptr;
    while (low_next + rounded <= guest_range_start) {
        uint64_t at = low_next;
        bool ok = platform::commit_at(at, rounded, low_prot(flags));
        low_next += rounded + 0x10000;
        if (ok) {
            result = reinterpret_cast<void*>(at);
            break;
        }
    }
    memory_unlock_exclusive();
    return result;
}
