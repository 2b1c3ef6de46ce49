/*
 * Reads the monotonic clock and sleeps to an absolute time on that same clock, so a deadline
 * computed from monotonic_ns can be passed on unchanged.
 */
#include "platform/precise_time.h"

#include <cerrno>
#include <sys/prctl.h>
#include <time.h>

namespace platform {

namespace {
thread_local bool slack_reduced = false;
}

uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void reduce_timer_slack() {
    if (!slack_reduced) {
        // One nanosecond is the least: a 0 would bring back the default slack.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slack_reduced = true;
    }
}

bool sleep_until_ns(uint64_t deadline_ns, bool alertable) {
    reduce_timer_slack();
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000ull);
    deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000ull);
    for (;;) {
        // The deadline is absolute, so a sleep cut short by a signal is repeated with the same
        // value and gains no delay.
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc == 0) return true;
        if (rc != EINTR || alertable) return false;
    }
}

} // namespace platform
