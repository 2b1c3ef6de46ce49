// Naming, prioritising and pacing the calling thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "common/enum_names.h"
#include "common/types.h"

namespace Common {

#define ZARN_THREAD_PRIORITIES(X)                                                                  \
    X(BelowNormal, 0) X(Normal, 1) X(AboveNormal, 2) X(Highest, 3) X(TimeCritical, 4)
ZARN_DEFINE_ENUM(ThreadPriority, u32, ZARN_THREAD_PRIORITIES)

// Every back-end thread calls this first. Logs and GetCurrentThreadName keep
// the whole name; the host's own thread list shows its first 15 characters.
// Also clears the GS base inherited from the creating thread (unless this
// thread is attached as a guest thread) and gives the thread the alternate
// stack that overflow and fault handling run on.
void SetCurrentThreadName(const char* name);
// Names another thread for the host's thread list only.
void SetThreadName(std::thread::native_handle_type thread, const char* name);
// The full name given through SetCurrentThreadName; empty for a thread that
// was never named.
std::string GetCurrentThreadName();

// The host schedules all threads alike: the priority is recorded, not applied.
// Values outside the enumeration record Normal.
void SetCurrentThreadPriority(ThreadPriority priority);
ThreadPriority GetCurrentThreadPriority();
void SetCurrentThreadRealtime(std::chrono::nanoseconds period);

// Sleeps on the monotonic clock with the least timer slack the host allows.
// `remaining` receives what is left of the duration (0 once it has passed).
// An alertable sleep ends early when a signal handler runs on this thread;
// the result says whether the full duration was slept.
bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool alertable);

// Frame pacing: each interval calls Start, does its work, calls End. End
// credits what is left of the interval (negative after an overrun) and Start
// sleeps off a positive balance, so overruns shorten the following sleeps
// and the average interval converges on the target. One thread.
class AccurateTimer {
  public:
    explicit AccurateTimer(std::chrono::nanoseconds target_interval);

    void Start();
    void End();

    // Positive: time still to be slept; negative: the intervals run late.
    [[nodiscard]] std::chrono::nanoseconds AccumulatedWait() const noexcept { return total_wait; }

  private:
    std::chrono::nanoseconds target_interval{};
    std::chrono::nanoseconds total_wait{};
    std::chrono::steady_clock::time_point start_time{};
};

} // namespace Common
