// Bare futex waits and wakes on a 32-bit word. The standard atomic wait
// spins and yields the processor before it blocks, CPU burnt after a
// caller's own spin has already run out.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/types.h"

namespace Common {

// Sleeps while the word holds `seen`; returns at once when it does not.
// May also return spuriously: callers re-check what they wait for.
inline void FutexWait(std::atomic<u32>& word, u32 seen) {
    ::syscall(SYS_futex, reinterpret_cast<u32*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
              0);
}

// As FutexWait, for at most `limit`.
inline void FutexWaitFor(std::atomic<u32>& word, u32 seen, std::chrono::microseconds limit) {
    const timespec timeout{static_cast<time_t>(limit.count() / 1'000'000),
                           static_cast<long>(limit.count() % 1'000'000) * 1000};
    ::syscall(SYS_futex, reinterpret_cast<u32*>(&word), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr,
              0);
}

// As FutexWait, until the monotonic clock reaches `deadline_ns`; the
// deadline is absolute, so no time is lost between reading the clock and
// sleeping.
inline void FutexWaitUntil(std::atomic<u32>& word, u32 seen, u64 deadline_ns) {
    const timespec deadline{static_cast<time_t>(deadline_ns / 1'000'000'000),
                            static_cast<long>(deadline_ns % 1'000'000'000)};
    ::syscall(SYS_futex, reinterpret_cast<u32*>(&word), FUTEX_WAIT_BITSET_PRIVATE, seen, &deadline,
              nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Wakes one sleeper of the word.
inline void FutexWake(std::atomic<u32>& word) {
    ::syscall(SYS_futex, reinterpret_cast<u32*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Wakes every sleeper of the word.
inline void FutexWakeAll(std::atomic<u32>& word) {
    ::syscall(SYS_futex, reinterpret_cast<u32*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
              nullptr, 0);
}

} // namespace Common
