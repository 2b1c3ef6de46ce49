/*
 * Names threads, sleeps against a monotonic deadline and paces repeated work. Naming and sleeping
 * go through the platform layer, while the priority is just a thread-local record. AccurateTimer
 * carries a balance from one interval to the next: End adds to it and Start pays it off.
 */
#include "common/thread.h"

#include <cstring>
#include <pthread.h>

#include "platform/fault.h"
#include "platform/gs_slot.h"
#include "platform/precise_time.h"
#include "platform/thread_name.h"

namespace Common {

namespace {
thread_local ThreadPriority current_priority = ThreadPriority::Normal;
}

void SetCurrentThreadName(const char* name) {
    platform::set_current_thread_name(name);
    // A back-end thread would otherwise read its creator's guest control
    // block through the inherited GS base.
    platform::gs_clear_inherited();
    platform::ensure_alt_stack();
}

void SetThreadName(std::thread::native_handle_type thread, const char* name) {
    char kernel_name[16] = {};
    // Copies at most 15 characters, so the last zero byte stays as terminator; Linux refuses
    // longer thread names outright.
    std::strncpy(kernel_name, name ? name : "", sizeof kernel_name - 1);
    pthread_setname_np(thread, kernel_name);
}

std::string GetCurrentThreadName() {
    const char* name = platform::current_thread_name();
    return name != nullptr ? std::string{name} : std::string{"<unknown name>"};
}

void SetCurrentThreadPriority(ThreadPriority priority) {
    current_priority = EnumName(priority).empty() ? ThreadPriority::Normal : priority;
}

ThreadPriority GetCurrentThreadPriority() {
    return current_priority;
}

void SetCurrentThreadRealtime(std::chrono::nanoseconds) {}

bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool alertable) {
    const u64 begin = platform::monotonic_ns();
    // A negative duration becomes 0 here; cast directly, it would be an enormous unsigned wait.
    const u64 span = duration.count() > 0 ? static_cast<u64>(duration.count()) : 0;
    const bool reached = platform::sleep_until_ns(begin + span, alertable);
    if (remaining != nullptr) {
        // Waking late is normal, so the comparison comes before the unsigned subtraction, which
        // would wrap.
        const u64 passed = platform::monotonic_ns() - begin;
        *remaining = std::chrono::nanoseconds{passed >= span ? 0 : static_cast<s64>(span - passed)};
    }
    return reached;
}

AccurateTimer::AccurateTimer(std::chrono::nanoseconds target_interval_)
    : target_interval{target_interval_} {}

void AccurateTimer::Start() {
    const auto begin = std::chrono::steady_clock::now();
    if (total_wait.count() > 0) {
        AccurateSleep(total_wait, nullptr, false);
    }
    start_time = std::chrono::steady_clock::now();
    // Charges the time really spent, not the time asked for: a 5 ms balance slept in 5.2 ms leaves
    // -0.2 ms for the next interval to absorb.
    total_wait -= std::chrono::duration_cast<std::chrono::nanoseconds>(start_time - begin);
}

void AccurateTimer::End() {
    const auto now = std::chrono::steady_clock::now();
    // Needs the start_time set by Start. With a 16 ms target, 10 ms of work adds 6 ms and 20 ms of
    // work adds -4 ms.
    total_wait +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(start_time + target_interval - now);
}

} // namespace Common
