// Timing helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

namespace bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The shortest of `rounds` runs of `f`, in seconds.
template <typename F> double best_of(int rounds, F f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = clock_type::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The shortest of `rounds` runs of each of `a` and `b`, taken in turns so
// that both see the same machine: a slow spell of the host slows both sides'
// rounds alike instead of one side's alone.
template <typename A, typename B> std::pair<double, double> best_in_turns(int rounds, A a, B b) {
    double best_a = 1e9, best_b = 1e9;
    for (int i = 0; i < rounds; ++i) {
        best_a = std::min(best_a, best_of(1, a));
        best_b = std::min(best_b, best_of(1, b));
    }
    return {best_a, best_b};
}

} // namespace bench
