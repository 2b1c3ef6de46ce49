// Timing hooks around every Vulkan entry point of the default dispatcher:
// the time each thread spends inside the driver, by kind of call: recording
// calls on the monotonic clock (they never block, and it is cheap), the
// others on the thread's own CPU clock (a call that blocks costs what it
// computes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench::vk_hooks {

enum Kind : int { Recording, Submission, Other, Kinds };

struct ThreadTimes {
    long tid = 0;
    // Nanoseconds inside the driver, and calls, by kind.
    std::uint64_t ns[Kinds]{};
    std::uint64_t calls[Kinds]{};
};

// Replaces the dispatcher's loaded entry points by timed ones; once, with
// no thread inside Vulkan.
void Install();
// The sums so far, one record per thread that called in.
std::vector<ThreadTimes> Snapshot();
// The calls so far of every entry point called, across threads.
std::vector<std::pair<std::string, std::uint64_t>> CallsByEntry();
// The calling thread's sums so far.
ThreadTimes Current();

// What one hooked call of each kind costs beyond the call itself, in nanoseconds:
// `inside` is counted as driver time, `outside` lands on the caller.
struct Overhead {
    double inside = 0;
    double outside = 0;
};
std::array<Overhead, Kinds> MeasureOverhead();

// A thread's CPU time in nanoseconds, by its id in this process.
std::uint64_t ThreadCpuNs(long tid);

} // namespace bench::vk_hooks
