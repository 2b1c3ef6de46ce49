// Monotonic time in nanoseconds and sleeps that end close to their deadline.
#pragma once

#include <cstdint>

namespace platform {

uint64_t monotonic_ns();
// Gives the calling thread the least timer slack, once per thread: the
// default 50 us would make its short, precise sleeps late.
void reduce_timer_slack();
// Sleeps until the monotonic clock reaches deadline_ns. An alertable sleep
// ends early when a signal handler runs; the result says whether the
// deadline was reached.
bool sleep_until_ns(uint64_t deadline_ns, bool alertable);

} // namespace platform
