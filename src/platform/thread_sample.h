// Samples another thread of this process: its instruction pointer, stack and
// frame pointers and the top of its stack, read while it is interrupted.
// One sample at a time process-wide; callers serialise through this module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr size_t sample_stack_qwords = 1024; // 8 KiB

struct thread_sample {
    uint64_t rip, rsp, rbp;
    size_t stack_qwords; // copied from rsp upward: 1024, else 256, 64, 16 or 0
    uint64_t stack[sample_stack_qwords];
};

// Interrupts thread tid with the sampling signal and fills out from its
// handler. False when the thread did not answer within timeout_ms (it is
// gone, or blocks the signal): the caller reports it as not suspendable.
bool sample_thread(int tid, thread_sample* out, int timeout_ms);

} // namespace platform
