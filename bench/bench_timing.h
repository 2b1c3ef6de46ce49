// Timing helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>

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

} // namespace bench
