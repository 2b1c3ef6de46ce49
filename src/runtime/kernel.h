// Kernel module: clocks, time and sleeps; process identity and arguments,
// exit and debugging requests, module loading and symbol lookup, signal
// bookkeeping, rusage, sysctl, once-guards and thread-specific keys.
#pragma once

#include <cstdint>

#include "runtime/services.h"

// A guest time value: 64-bit seconds, then 64-bit nanoseconds.
struct guest_timespec {
    int64_t sec;
    int64_t nsec;
};

// Reads the host clock behind a guest clock id: 0, or EINVAL for a null
// output or an id the guest may not use, or the host's errno.
int clock_read(int32_t id, guest_timespec* out);

// Runs the calling thread's key destructors (at most four passes). The
// thread module calls it when a guest thread ends.
void runtime_thread_keys_cleanup();

void* runtime_kernel_resolve(const char* import_name);
